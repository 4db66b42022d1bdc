#include <winbase_global.h>

#include <winbase_lasterror.h>

#include <map>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Block {
    SIZE_T size;    // as asked for
    SIZE_T mapped;  // whole pages
    int    locks;
};

std::mutex &blockLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::map<HGLOBAL, Block> &liveBlocks()
{
    static auto *s_blocks = new std::map<HGLOBAL, Block>;
    return *s_blocks;
}

SIZE_T wholePages(SIZE_T bytes)
{
    static const SIZE_T s_page = SIZE_T(sysconf(_SC_PAGESIZE));
    return (bytes + s_page - 1) / s_page * s_page;
}

}  // close unnamed namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T dwBytes)
{
    // Below 4 GiB (MAP_32BIT: the first 2 GiB), so that the addresses fit
    // the 32-bit integers scripts pass them as.
    const SIZE_T mapped = wholePages(dwBytes ? dwBytes : 1);
    void *block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                       -1, 0);
    if (block == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(blockLock());
    liveBlocks()[block] = Block{dwBytes, mapped, 0};
    return block;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    const auto                  found = liveBlocks().find(hMem);
    if (found == liveBlocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++found->second.locks;
    return hMem;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    const auto                  found = liveBlocks().find(hMem);
    if (found == liveBlocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (found->second.locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--found->second.locks == 0) {
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    }
    return TRUE;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    auto                        found = liveBlocks().find(hMem);
    return found == liveBlocks().end() ? 0 : found->second.size;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    SIZE_T mapped;
    {
        std::lock_guard<std::mutex> guard(blockLock());
        const auto                  found = liveBlocks().find(hMem);
        if (found == liveBlocks().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return hMem;
        }
        mapped = found->second.mapped;
        liveBlocks().erase(found);
    }
    munmap(hMem, mapped);
    return nullptr;
}

namespace winbase {

int GlobalMemoryTestHook::liveCount()
{
    std::lock_guard<std::mutex> guard(blockLock());
    return int(liveBlocks().size());
}

SIZE_T GlobalMemoryUtil::lockedBytesAt(const void *address)
{
    std::lock_guard<std::mutex> guard(blockLock());
    const auto &blocks = liveBlocks();
    auto        after  = blocks.upper_bound(const_cast<void *>(address));
    if (after == blocks.begin()) {
        return 0;
    }
    const auto          block = std::prev(after);
    const char         *start = static_cast<const char *>(block->first);
    const char         *at    = static_cast<const char *>(address);
    if (block->second.locks == 0 || at >= start + block->second.size) {
        return 0;
    }
    return SIZE_T(start + block->second.size - at);
}

int GlobalMemoryUtil::lockCount(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    const auto                  found = liveBlocks().find(hMem);
    return found == liveBlocks().end() ? -1 : found->second.locks;
}

}  // namespace winbase
