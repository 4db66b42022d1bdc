#ifndef INCLUDED_MEJARC_ARCHIVEOPENER
#define INCLUDED_MEJARC_ARCHIVEOPENER

// The data layer's way into trace archives: an archive name
// becomes an open writer or reader of the system's encodings.
//
// Writers: "tla:", "konx:" or "ber:" followed by a path of at least one
// character creates (or empties) the file, writes the file magic
// ("TUCTLA1#", "TUCKONX1#", "TUCBER1#") and gives that encoding's writer
// (mejarc_archivewriterutil.h, whose makers the recorder's tests replace).
// Readers: "file:" followed by a path of at least one character reads the
// magic ("TUC", then a tag of at most 6 bytes ending in '#') and gives the
// reader of the encoding it names, positioned at the first item; any other
// non-empty archive name ("file:" alone included) is the XML text of an
// archive, which the reader copies.  Every failure (an empty or unknown
// archive name, a file that cannot be opened, a wrong mark, an unknown or
// over-long tag) gives an empty pointer and logs nothing: the caller
// reports it.  A writer or reader owns its stream buffer.
//
// Files are opened through `tucp::ArchiveFactory::openFileStreamBuf`, so
// an installed stream opener (tests, fuzzing) serves them from memory.
//
// Thread safety: any thread.
//
//   kyrma::ManagedPtr<tucp::ArchiveReader> reader =
//       mejarc::openArchiveReader("file:/tmp/session.merecord", allocator);
//   if (!reader) { /* report progress -1 */ }

#include <tucp_archivefactory.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}
namespace tucp {
class ArchiveReader;
class ArchiveWriter;
}

namespace mejarc {

// `path` opened in binary `mode` from `allocator` (null: the default), or
// empty when it cannot be opened.
kyrma::ManagedPtr<std::streambuf> openFileStreamBuf(
                                      std::string_view                path,
                                      tucp::ArchiveFactory::OpenMode  mode,
                                      kyrma::Allocator               *allocator);

// The writer for `archive name`, or empty.
kyrma::ManagedPtr<tucp::ArchiveWriter> openArchiveWriter(
                                      std::string_view  archiveName,
                                      kyrma::Allocator *allocator = nullptr);

// The reader for `archive name`, or empty.
kyrma::ManagedPtr<tucp::ArchiveReader> openArchiveReader(
                                      std::string_view  archiveName,
                                      kyrma::Allocator *allocator = nullptr);

}  // namespace mejarc

#endif
