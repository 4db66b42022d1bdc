/*
 * Forwards the three ways of opening an archive: stream buffers to the archive factory, writers to
 * the shared writer makers, and readers to one factory built over all encodings. Results go back
 * unchanged, so an empty pointer from below reaches the caller as the failure.
 */
#include <mejarc_archiveopener.h>

#include <mejarc_archivewriterutil.h>

#include <tuca_archiveencodings.h>
#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

namespace mejarc {

kyrma::ManagedPtr<std::streambuf> openFileStreamBuf(
                                      std::string_view                path,
                                      tucp::ArchiveFactory::OpenMode  mode,
                                      kyrma::Allocator               *allocator)
{
    return tucp::ArchiveFactory::openFileStreamBuf(path, mode, allocator);
}

kyrma::ManagedPtr<tucp::ArchiveWriter> openArchiveWriter(
                                      std::string_view  archiveName,
                                      kyrma::Allocator *allocator)
{
    // The writer makers live in one place, so that the recorder and its
    // tests see the same ones.
    return ArchiveWriterUtil::openWriter(archiveName, allocator);
}

kyrma::ManagedPtr<tucp::ArchiveReader> openArchiveReader(
                                      std::string_view  archiveName,
                                      kyrma::Allocator *allocator)
{
    // Built on the first call and reused by later ones. The language runs this initialization once
    // even when several threads arrive together, which the promise of use from any thread relies
    // on.
    static const tucp::ArchiveFactory s_factory(
                                           tuca::ArchiveEncodings::all());
    return s_factory.openArchiveReader(archiveName, allocator);
}

}  // namespace mejarc
