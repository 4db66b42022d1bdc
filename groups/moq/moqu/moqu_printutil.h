#ifndef INCLUDED_MOQU_PRINTUTIL
#define INCLUDED_MOQU_PRINTUTIL

// Bounded hex dumps of blobs for log records: a bad message from a peer is
// logged with its first bytes, not all of it.
//
// Thread safety: stateless.
//
//   KIVL_LOG_ERROR << "Received bad message.";
//   moqu::PrintUtil::printBlob(stream, blob, 128);

#include <iosfwd>

namespace kuwb { class Blob; }

namespace moqu {

struct PrintUtil {
    // The hex dump of the whole blob when it has at most `maximum` bytes;
    // otherwise of its first `maximum` bytes, followed by "\t+ <left out>
    // more. (<length> total)".
    static std::ostream &printBlob(std::ostream &stream, const kuwb::Blob &blob, int maximum);
};

}  // namespace moqu

#endif
