#include <vibio_winutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>

namespace vibio {
namespace {

KIVL_LOG_SET_CATEGORY("vibio.winUtil");

void closeManaged(void *handle, void *)
{
    WinUtil::closeHandle(handle);
}

}  // close unnamed namespace

void WinUtil::closeHandle(HANDLE handle)
{
    if (!handle) {
        return;
    }
    if (!CloseHandle(handle)) {
        KIVL_LOG_ERROR << "Failed to close handle: err: " << GetLastError();
    }
}

kyrma::ManagedPtr<void> WinUtil::makeManagedHandle(HANDLE handle)
{
    return kyrma::ManagedPtr<void>(handle, nullptr, &closeManaged);
}

void WinUtil::closeAndReset(HANDLE *handle)
{
    if (*handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
    }
}

}  // namespace vibio
