#ifndef INCLUDED_MEJARC_ARCHIVEWRITERUTIL
#define INCLUDED_MEJARC_ARCHIVEWRITERUTIL

// The archive writer of a data-layer recording, made from its archive
// name: "tla:", "konx:" or "ber:" followed by a file path creates the file
// (binary, truncated), writes that encoding's file prefix and returns the
// encoding's writer over it (tucp_archivefactory.h).  An empty name, any
// other tag, a file that cannot be created, or an encoding whose writer
// maker is not installed gives no writer.
//
// The encodings' writer makers are process-wide: the TLA, KONX and BER
// writers of tuca_archiveencodings are installed from the start, and tests
// may replace any of them.
//
// Thread safety: any thread; the makers are guarded by a mutex.
//
//   mejarc::ArchiveWriterUtil::setWriterMaker(tucp::ArchivePrefix::e_KONX, &makeKonx);
//   kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
//       mejarc::ArchiveWriterUtil::openWriter("konx:/tmp/Timeline/a.mearch");

#include <tucp_archivefactory.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}
namespace tucp {
class ArchiveWriter;
}

namespace mejarc {

struct ArchiveWriterUtil {
    // The writer for `archiveName`, or empty; memory from `allocator`
    // (null: the default allocator).
    static kyrma::ManagedPtr<tucp::ArchiveWriter> openWriter(
                                 std::string_view  archiveName,
                                 kyrma::Allocator *allocator = nullptr);

    // Installs `maker` (null: none) for `encoding` (an
    // `tucp::ArchivePrefix::Encoding`) and returns the one it replaces.
    static tucp::ArchiveFactory::WriterMaker setWriterMaker(
                                   int                               encoding,
                                   tucp::ArchiveFactory::WriterMaker maker);
};

}  // namespace mejarc

#endif
