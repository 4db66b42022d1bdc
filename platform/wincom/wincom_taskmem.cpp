/*
 * Wraps `malloc` and `free` in a count of live blocks, kept over all threads, while injected
 * failures count down on the calling thread alone.
 */
#include <wincom_taskmem.h>

#include <wincom_unknown.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

thread_local int t_failTaskAllocations = 0;
std::atomic<long> g_outstanding{0};

}  // close unnamed namespace

void *CoTaskMemAlloc(SIZE_T cb)
{
    if (t_failTaskAllocations > 0) {
        --t_failTaskAllocations;
        return nullptr;
    }
    // `malloc(0)` may return null, which callers would take for a shortage.
    void *block = std::malloc(cb ? cb : 1);
    if (block) {
        // Relaxed order is enough: the count guards no other data.
        g_outstanding.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void CoTaskMemFree(void *pv)
{
    if (pv) {
        g_outstanding.fetch_sub(1, std::memory_order_relaxed);
        std::free(pv);
    }
}

HRESULT SHStrDupW(LPCWSTR psz, LPWSTR *ppwsz)
{
    if (!ppwsz) {
        return E_INVALIDARG;
    }
    *ppwsz = nullptr;
    if (!psz) {
        return E_INVALIDARG;
    }
    SIZE_T length = 0;
    while (psz[length]) {
        ++length;
    }
    // With 2-byte units, u"x" has length 1 and takes (1 + 1) * 2 = 4 bytes.
    const SIZE_T bytes = (length + 1) * sizeof(WCHAR);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, psz, bytes);
    *ppwsz = copy;
    return S_OK;
}

namespace wincom {

void TaskMemTestHook::failAllocations(int count)
{
    t_failTaskAllocations = count > 0 ? count : 0;
}

long TaskMemTestHook::outstandingBlocks()
{
    return g_outstanding.load(std::memory_order_relaxed);
}

}  // namespace wincom
