#include <vusa_win32apiadapter.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <atomic>
#include <ostream>

namespace vusa {
namespace {

std::atomic<Win32ApiAdapter::IsWow64ProcessFunction> s_isWow64Process{nullptr};

// Where the system has no `IsWow64Process`, no process runs under WOW64.
BOOL notWow64(HANDLE, PBOOL isWow64)
{
    if (isWow64) {
        *isWow64 = FALSE;
    }
    return TRUE;
}

}  // close unnamed namespace

int Win32ApiAdapter::initIsWow64Process(std::ostream &errors)
{
    s_isWow64Process.store(&notWow64);
    const HMODULE kernel32 = GetModuleHandleA("kernel32");
    if (!kernel32) {
        errors << "Couldn't get module " << "kernel32" << ", reason: " << GetLastError() << '\n';
        return -1;
    }
    const FARPROC function = GetProcAddress(kernel32, "IsWow64Process");
    if (function) {
        s_isWow64Process.store(reinterpret_cast<IsWow64ProcessFunction>(function));
        return 0;
    }
    const DWORD error = GetLastError();
    if (ERROR_PROC_NOT_FOUND == error) {
        return 0;
    }
    errors << "Couldn't get procedure " << "IsWow64Process" << ", reason: " << error << '\n';
    return -1;
}

Win32ApiAdapter::IsWow64ProcessFunction Win32ApiAdapter::isWow64ProcessEntry()
{
    return s_isWow64Process.load();
}

}  // namespace vusa
