#include <lakr_dllentrypoints.h>

#include <larx_dllproxymanager.h>

#include <type_traits>

// The exported form and the manager's must stay one type: the manager
// keys the libraries by this very pointer.
static_assert(std::is_same_v<lakr_DllReceiveFunction, larx::DllReceiveFunction>);

extern "C" {

int lakr_dll_setup(void)
{
    return larx::DllProxyManager::current() ? 0 : -1;
}

void lakr_dll_emp(const char *const      *buffers,
                  const int              *lengths,
                  int                     count,
                  lakr_DllReceiveFunction receive)
{
    // The copy keeps a manager being replaced alive until this returns.
    if (const auto manager = larx::DllProxyManager::current()) {
        manager->connect(buffers, lengths, count, receive);
    }
}

void lakr_dll_sendMessage(const char *const      *buffers,
                          const int              *lengths,
                          int                     count,
                          lakr_DllReceiveFunction receive)
{
    if (const auto manager = larx::DllProxyManager::current()) {
        manager->sendMessage(buffers, lengths, count, receive);
    }
}

void lakr_dll_stop(lakr_DllReceiveFunction receive)
{
    if (const auto manager = larx::DllProxyManager::current()) {
        manager->stopPeer(receive);
    }
}

}  // extern "C"

namespace lakr {

int DllEntryPoints::count()
{
    // Taking the addresses makes the reference the linker keeps.
    static void *const s_entryPoints[] = {
        reinterpret_cast<void *>(&lakr_dll_setup), reinterpret_cast<void *>(&lakr_dll_emp),
        reinterpret_cast<void *>(&lakr_dll_sendMessage), reinterpret_cast<void *>(&lakr_dll_stop)};
    return int(sizeof s_entryPoints / sizeof s_entryPoints[0]);
}

}  // namespace lakr
