// `gaxa::ZlibUtil::inflateBlob` on random bytes in random buffer splits,
// sometimes a valid stream of random content followed by random trailing
// bytes, into blobs of small buffers under a 256 KiB ceiling.  Checks: the
// result code is one of the documented ones and a failure says why; a
// valid stream gives its content back whatever follows it; the output
// never passes the ceiling.  No input may crash, hang or leak.

#include <gaxa_zlibutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <zlib.h>

namespace fuzz_gaxa_zlib_inflate {

namespace {

const int k_CEILING = 256 << 10;

kuwb::Blob split(const std::string &bytes, FuzzInput *in)
{
    kuwb::Blob blob;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(
            bytes.size() - at, std::size_t(in->takeInRange(1, 512)));
        std::shared_ptr<char> buffer(new char[n],
                                     std::default_delete<char[]>());
        std::copy(bytes.data() + at, bytes.data() + at + n, buffer.get());
        blob.appendDataBuffer(kuwb::BlobBuffer(buffer, int(n)));
        at += n;
    }
    return blob;
}

std::string packed(const std::string &plain, int level)
{
    uLongf      length = compressBound(uLong(plain.size()));
    std::string out(length, '\0');
    if (Z_OK != compress2(reinterpret_cast<Bytef *>(&out[0]), &length,
                          reinterpret_cast<const Bytef *>(plain.data()),
                          uLong(plain.size()), level)) {
        return std::string();
    }
    out.resize(length);
    return out;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const bool        valid  = in.takeBool();
    const int         chunk  = in.takeInRange(8, 300);
    const int         level  = in.takeInRange(0, 9);
    const std::string first  = in.takeBytes(in.takeInRange(0, 2048));
    const std::string input  = valid ? packed(first, level) + in.takeRest()
                                     : first + in.takeRest();

    kuwb::PooledBlobBufferFactory factory(chunk);
    kuwb::Blob                    out(&factory);
    std::ostringstream            errors;
    const int rc = gaxa::ZlibUtil::inflateBlob(&out, &factory,
                                               split(input, &in), &errors,
                                               k_CEILING);
    FUZZ_CHECK(rc == 0 || rc == -2 || rc == -3);
    FUZZ_CHECK(out.length() <= k_CEILING);
    FUZZ_CHECK((rc == 0) == errors.str().empty());
    if (valid) {
        FUZZ_CHECK(rc == 0);
        std::string read;
        kuwb::BlobUtil::copyToString(&read, out);
        FUZZ_CHECK(read == first);
    }
    return 0;
}

}  // namespace fuzz_gaxa_zlib_inflate
