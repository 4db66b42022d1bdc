#include <winbase_global.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::mutex &blockLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::map<HGLOBAL, SIZE_T> &liveBlocks()
{
    static auto *s_blocks = new std::map<HGLOBAL, SIZE_T>;
    return *s_blocks;
}

}  // close unnamed namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T dwBytes)
{
    HGLOBAL block = std::calloc(1, dwBytes ? dwBytes : 1);
    if (block) {
        std::lock_guard<std::mutex> guard(blockLock());
        liveBlocks()[block] = dwBytes;
    }
    return block;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    return liveBlocks().count(hMem) ? hMem : nullptr;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    return liveBlocks().count(hMem) ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(blockLock());
    auto                        found = liveBlocks().find(hMem);
    return found == liveBlocks().end() ? 0 : found->second;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    {
        std::lock_guard<std::mutex> guard(blockLock());
        if (!liveBlocks().erase(hMem)) {
            return hMem;
        }
    }
    std::free(hMem);
    return nullptr;
}

namespace winbase {

int GlobalMemoryTestHook::liveCount()
{
    std::lock_guard<std::mutex> guard(blockLock());
    return int(liveBlocks().size());
}

}  // namespace winbase
