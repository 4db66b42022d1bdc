/*
 * Serves a stored string in bounded pieces by overriding the bulk read, with a position that only
 * moves forward.
 */
#include <kemsb_tricklestreambuf.h>

#include <algorithm>
#include <utility>

namespace kemsb {

TrickleStreamBuf::TrickleStreamBuf(std::string text, std::size_t chunk)
: d_text(std::move(text))
, d_chunk(chunk)
{
}

std::streamsize TrickleStreamBuf::xsgetn(char *out, std::streamsize count)
{
    ++d_numReads;
    // d_position never passes the text's size, so the subtraction cannot wrap; at the end n is 0.
    const std::size_t n =
        std::min({std::size_t(count), d_chunk, d_text.size() - d_position});
    d_text.copy(out, n, d_position);
    d_position += n;
    return std::streamsize(n);
}

}  // namespace kemsb
