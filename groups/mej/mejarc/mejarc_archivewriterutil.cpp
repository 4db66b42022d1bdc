/*
 * Keeps one process-wide table of writer makers behind a mutex and opens archives from a private
 * copy of it. Opening copies the table under the lock and gives the copy to a temporary factory,
 * so replacing a maker affects later openings only. Code that touches the table must hold the lock
 * first.
 */
#include <mejarc_archivewriterutil.h>

#include <tuca_archiveencodings.h>
#include <tucp_archivewriter.h>

#include <mutex>

namespace mejarc {
namespace {

std::mutex &makersMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

tucp::ArchiveFactory::Encodings &encodings()
{
    // The system's own encodings from the start, so that a recording made
    // in production has its writer; tests may replace a maker.
    static tucp::ArchiveFactory::Encodings s_encodings =
        tuca::ArchiveEncodings::all();
    return s_encodings;
}

}  // close unnamed namespace

kyrma::ManagedPtr<tucp::ArchiveWriter>
ArchiveWriterUtil::openWriter(std::string_view  archiveName,
                              kyrma::Allocator *allocator)
{
    tucp::ArchiveFactory::Encodings snapshot;
    {
        std::lock_guard<std::mutex> guard(makersMutex());
        snapshot = encodings();
    }
    // The lock is already released here, so creating the file blocks no other thread and a maker
    // may itself call `setWriterMaker` without deadlock.
    return tucp::ArchiveFactory(snapshot).openArchiveWriter(archiveName,
                                                            allocator);
}

tucp::ArchiveFactory::WriterMaker
ArchiveWriterUtil::setWriterMaker(int                               encoding,
                                  tucp::ArchiveFactory::WriterMaker maker)
{
    // `encoding` indexes the array directly, hence the check; a refused number returns null just
    // as an empty slot does.
    if (encoding < 0 || encoding >= tucp::ArchivePrefix::k_NUM_ENCODINGS) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(makersMutex());
    tucp::ArchiveFactory::WriterMaker previous = encodings().writers[encoding];
    encodings().writers[encoding] = maker;
    return previous;
}

}  // namespace mejarc
