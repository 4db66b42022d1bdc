/*
 * Turns a specification into a writer or reader in steps: parse it, open a stream buffer on the
 * path, then hand that buffer to the maker found by encoding. A managed pointer holds the buffer
 * throughout, so an early return releases it. Makers get it positioned just after the file prefix.
 * The stream opener is the one state that factories share.
 */
#include <tucp_archivefactory.h>

#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>

#include <kyrma_defaultallocator.h>

#include <atomic>

namespace tucp {
namespace {

std::atomic<ArchiveFactory::StreamOpener> s_streamOpener{nullptr};

}  // namespace

ArchiveFactory::ArchiveFactory(const Encodings &encodings)
: d_encodings(encodings)
{
}

kyrma::ManagedPtr<ArchiveWriter> ArchiveFactory::openArchiveWriter(
                                      std::string_view  specification,
                                      kyrma::Allocator *allocator) const
{
    ArchivePrefix::Encoding encoding;
    std::string_view        path;
    if (0 != ArchivePrefix::parseWriterSpecification(&encoding, &path,
                                                     specification)) {
        return nullptr;
    }
    // Looked up before the open, because opening for writing truncates: a missing maker found
    // later would already have cost an existing archive its contents.
    const WriterMaker maker = d_encodings.writers[encoding];
    if (!maker) {
        return nullptr;   // no file is made for an encoding without writer
    }
    StreamBufPtr buffer = openFileStreamBuf(path, e_WRITE, allocator);
    if (!buffer || 0 != ArchivePrefix::writeFilePrefix(buffer.get(), encoding)) {
        return nullptr;
    }
    return maker(std::move(buffer), allocator);
}

kyrma::ManagedPtr<ArchiveReader> ArchiveFactory::openArchiveReader(
                                      std::string_view  specification,
                                      kyrma::Allocator *allocator) const
{
    std::string_view path;
    switch (ArchivePrefix::parseReaderSpecification(&path, specification)) {
      case ArchivePrefix::e_NO_SOURCE:
        return nullptr;
      case ArchivePrefix::e_XML_TEXT:
        // The whole specification is passed on, since here it is the archive text; `path` has not
        // been set.
        return d_encodings.xmlReader
                   ? d_encodings.xmlReader(specification, allocator)
                   : nullptr;
      case ArchivePrefix::e_FILE:
        break;
    }
    StreamBufPtr buffer = openFileStreamBuf(path, e_READ, allocator);
    if (!buffer) {
        return nullptr;
    }
    ArchivePrefix::Encoding encoding;
    // Reading the prefix also advances the buffer: "TUCKONX1#" takes nine characters, so the
    // maker's reader starts at the tenth.
    if (0 != ArchivePrefix::readFilePrefix(&encoding, buffer.get())) {
        return nullptr;
    }
    const ReaderMaker maker = d_encodings.readers[encoding];
    return maker ? maker(std::move(buffer), allocator) : nullptr;
}

ArchiveFactory::StreamBufPtr ArchiveFactory::openFileStreamBuf(
                                                 std::string_view  path,
                                                 OpenMode          mode,
                                                 kyrma::Allocator *allocator)
{
    // Loaded once, so that the null test and the call use the same pointer even if it is exchanged
    // in between.
    if (const StreamOpener opener = s_streamOpener.load()) {
        return opener(path, mode, allocator);
    }
    typedef kems::FilesystemUtil Fs;
    // The path ends where a C path would: a NUL inside names no file.
    if (path.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    const Fs::FileDescriptor fd =
        mode == e_WRITE
            ? Fs::open(path, Fs::e_OPEN_OR_CREATE, Fs::e_WRITE_ONLY,
                       Fs::e_TRUNCATE)
            : Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY);
    if (fd == Fs::k_INVALID_FD) {
        return nullptr;
    }
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    try {
        return kyrma::ManagedPtrUtil::make<kems::FdStreamBuf>(
            a, fd, mode == e_WRITE, true, true, a);
    }
    catch (...) {
        // Nothing owns the descriptor until the stream buffer exists, so a throw from its
        // allocation would otherwise leave it open.
        Fs::close(fd);
        throw;
    }
}

ArchiveFactory::StreamOpener ArchiveFactory::setStreamOpener(
                                                         StreamOpener opener)
{
    return s_streamOpener.exchange(opener);
}

}  // namespace tucp
