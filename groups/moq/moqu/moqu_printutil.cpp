#include <moqu_printutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <algorithm>
#include <ostream>

namespace moqu {

std::ostream &PrintUtil::printBlob(std::ostream &stream, const kuwb::Blob &blob, int maximum)
{
    const int length = blob.length();
    if (maximum >= length) {
        return kuwb::BlobUtil::hexDump(stream, blob, 0, length);
    }
    const int shown = std::max(maximum, 0);
    kuwb::BlobUtil::hexDump(stream, blob, 0, shown);
    return stream << "\t+ " << length - shown << " more. (" << length << " total)";
}

}  // namespace moqu
