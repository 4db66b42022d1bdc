#ifndef INCLUDED_VIBC_CRASHSERVICES
#define INCLUDED_VIBC_CRASHSERVICES

// The crash-report pieces that Sorvel's crash utility and the crash
// monitor's share unchanged: writing a whole text to a descriptor, running
// the registered text callbacks into an open error log, and loading the
// system's minidump writer.
//
// Thread safety: no state; the callbacks' buffer is the caller's, so one
// report at a time per buffer.
//
//   vibc::CrashServices::runCallbacks(fd, callbacks, count, "version", buffer);
//   MiniDumpWriteDumpFn writer;
//   if (HMODULE module = vibc::CrashServices::loadMiniDumpWriter(&writer)) { ... }

#include <windbghelp_dbghelp.h>
#include <winbase_types.h>

#include <cstddef>

namespace vibc {

struct CrashServices {
    // Writes a NUL-terminated text of at most `size` bytes into `buffer`.
    typedef void (*TextCallback)(char *buffer, int size, void *userData);

    struct Callback {
        TextCallback callback;
        void        *userData;
    };

    static constexpr int k_CALLBACK_BUFFER_SIZE = 65536;

    // Writes the `length` bytes of `text` to `fd`, again after EINTR and
    // after short writes; false at the first other failure (a crash report
    // mostly has nowhere to report it).
    static bool writeAll(int fd, const char *text, std::size_t length);

    // For each of the `count` callbacks, in order: "Calling <what> callback
    // 0x<address>\n", the text the callback leaves in `buffer` (at least
    // `k_CALLBACK_BUFFER_SIZE` bytes, its first byte cleared before each
    // call) and "\n", written to the descriptor `fd`.  The callbacks'
    // results are not used; write failures are ignored.
    static void runCallbacks(int             fd,
                             const Callback *callbacks,
                             int             count,
                             const char     *what,
                             char           *buffer);

    // Loads "dbghelp.dll" with `MiniDumpWriteDump`: the copy under
    // "<current directory>/Extras/Winnt" first when its file version is
    // the higher, else the system's first.  The module (the caller frees
    // it, or keeps it) with `*writer` set, or null when no candidate
    // exports the writer.
    static HMODULE loadMiniDumpWriter(MiniDumpWriteDumpFn *writer);
};

}  // namespace vibc

#endif
