/*
 * Maps item names to paths below one directory and copies files into blobs chunk by chunk.
 * `loadItem` and `hasItem` both go through `itemPath`, so they refuse the same names, and a name
 * is judged as text before the file system is asked.
 */
#include <hlzi_diskbundle.h>

#include <kemma_localsequentialallocator.h>
#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kems_pathutil.h>
#include <kuwb_blob.h>
#include <kuwb_outblobstreambuf.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

namespace hlzi {
namespace {

// Whether `name`'s ".." components never climb above its start, so that
// appending it to a directory stays inside the directory.
bool staysInside(std::string_view name)
{
    // Folders below the start: "a/../b" goes 1, 0, 1 and passes, "lib/../../secret.txt" goes 1, 0,
    // -1 and fails. Testing at each step matters, as "../app/x" would otherwise end at 1.
    int depth = 0;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        }
        else if (!part.empty() && part != ".") {
            // Empty parts and "." do not descend; counting them would let "./../x" through.
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

DiskBundle::DiskBundle(std::string_view path, kyrma::Allocator *basicAllocator)
: d_path(path, mefma::TaggedAllocatorUtil::allocatorFor(
                   kyrma::DefaultAllocator::orDefault(basicAllocator),
                   "d_path"))
{
}

DiskBundle::~DiskBundle() = default;

int DiskBundle::itemPath(std::pmr::string *result, std::string_view name) const
{
    *result = d_path;
    if (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    // A system path ends at its first NUL, so "bootstrap.js\0.png" would otherwise open
    // "bootstrap.js".
    if (name.find('\0') != std::string_view::npos || !staysInside(name)) {
        return -1;
    }
    // A name such as "//x" is still rooted here and passes `staysInside`; this call is what
    // refuses it.
    return kems::PathUtil::appendIfRelative(result, name) == 0 ? 0 : -1;
}

int DiskBundle::loadItem(kuwb::Blob *blob, std::string_view name)
{
    typedef kems::FilesystemUtil Fs;

    kemma::LocalSequentialAllocator<512> scratch;
    std::pmr::string                     path(&scratch);
    if (itemPath(&path, name) != 0) {
        return -1;
    }
    const Fs::FileDescriptor fd = Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY);
    if (fd == Fs::k_INVALID_FD) {
        return -1;
    }
    kems::FdStreamBuf file(fd, false, true, true);
    // Cleared only after the open succeeded, so a refused name or a file that cannot be opened
    // leaves the caller's data intact.
    blob->removeAll();
    kuwb::OutBlobStreamBuf out(blob);
    char                   chunk[4096];
    for (;;) {
        const std::streamsize n = file.sgetn(chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        if (out.sputn(chunk, n) != n) {
            return -1;  // the blob could not grow
        }
    }
    return out.pubsync() == 0 ? 0 : -1;
}

bool DiskBundle::hasItem(std::string_view name) const
{
    kemma::LocalSequentialAllocator<512> scratch;
    std::pmr::string                     path(&scratch);
    return itemPath(&path, name) == 0
           && kems::FilesystemUtil::isRegularFile(path);
}

}  // namespace hlzi
