#ifndef INCLUDED_FUZZ_MEMORYFILE
#define INCLUDED_FUZZ_MEMORYFILE

// One in-memory file that the archive harnesses let every archive open
// read, whatever its path: the harness puts the fuzzer's bytes into
// `fileBytes()` and installs `openInMemory` as the factory's stream
// opener.  Opening for writing gives no stream.  Header only.
//
//   fuzz_memoryfile::fileBytes() = in.takeRest();
//   tucp::ArchiveFactory::setStreamOpener(&fuzz_memoryfile::openInMemory);

#include <tucp_archivefactory.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_managedptr.h>

#include <string>
#include <string_view>

namespace fuzz_memoryfile {

// The bytes every open reads.
inline std::string &fileBytes()
{
    static std::string s_bytes;
    return s_bytes;
}

inline tucp::ArchiveFactory::StreamBufPtr openInMemory(std::string_view,
                                                       tucp::ArchiveFactory::OpenMode mode,
                                                       kyrma::Allocator *allocator)
{
    if (mode != tucp::ArchiveFactory::e_READ) {
        return tucp::ArchiveFactory::StreamBufPtr();
    }
    return kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
        allocator, fileBytes().data(), fileBytes().size());
}

}  // namespace fuzz_memoryfile

#endif
