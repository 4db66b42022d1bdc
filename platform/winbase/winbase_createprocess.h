#ifndef INCLUDED_WINBASE_CREATEPROCESS
#define INCLUDED_WINBASE_CREATEPROCESS

// Starting a child process: `CreateProcessW` with posix_spawn, never
// through a shell.  The command line is split into arguments by the
// Windows rules (`winbase::CommandLine::split`); the program is
// `lpApplicationName` when given (used as the path it is), else the first
// argument, looked up in PATH when it holds no '/'.  The child inherits
// the environment (a given environment block is not supported) and starts
// in `lpCurrentDirectory` when given.  The returned process handle is the
// layer's (`OpenProcess`), so the layer reaps the child; the "thread"
// handle is a second handle to the process and the thread id is the
// child's pid.  The start-up information is only recorded (for tests):
// windows, consoles and desktops do not exist here.
//
// Thread safety: every function may be called from any thread.
//
//   STARTUPINFOW si{};  si.cb = sizeof si;
//   PROCESS_INFORMATION pi{};
//   std::u16string line = u"child --flag \"two words\"";
//   CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);

#include <winbase_process.h>
#include <winbase_types.h>

#include <string>
#include <string_view>
#include <vector>

struct SECURITY_ATTRIBUTES;

// Starts the program (see above).  FALSE with `ERROR_INVALID_PARAMETER`
// for no program at all or a null `lpProcessInformation`,
// `ERROR_FILE_NOT_FOUND` when the program cannot be found or started,
// `ERROR_DIRECTORY` (267) for a directory that does not exist.
BOOL CreateProcessW(LPCWSTR              lpApplicationName,
                    LPWSTR               lpCommandLine,
                    SECURITY_ATTRIBUTES *lpProcessAttributes,
                    SECURITY_ATTRIBUTES *lpThreadAttributes,
                    BOOL                 bInheritHandles,
                    DWORD                dwCreationFlags,
                    void                *lpEnvironment,
                    LPCWSTR              lpCurrentDirectory,
                    STARTUPINFOW        *lpStartupInfo,
                    PROCESS_INFORMATION *lpProcessInformation);

inline constexpr DWORD ERROR_DIRECTORY = 267;

namespace winbase {

struct CommandLine {
    // The arguments of `line` by the Windows rules: white space (space,
    // tab) separates arguments outside quotes; 2n backslashes before a
    // quote give n backslashes and the quote opens or closes quoting, 2n+1
    // give n backslashes and a literal quote; inside quotes a doubled quote
    // is a literal quote; other backslashes are literal.
    static std::vector<std::u16string> split(std::u16string_view line);
};

// What the last `CreateProcessW` was given (for tests).
struct StartRecord {
    std::u16string desktop;
    std::u16string title;
    STARTUPINFOW   info;
    DWORD          creationFlags;
    bool           inheritHandles;

    static StartRecord last();
};

}  // namespace winbase

#endif
