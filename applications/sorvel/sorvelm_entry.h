#ifndef INCLUDED_SORVELM_ENTRY
#define INCLUDED_SORVELM_ENTRY

// Sorvel's program entry and the rules it follows, split into small
// functions so that each can be tested on its own: the environment switches,
// Ostrel's process id, the link version that keeps the plain log, the three
// command-line options, the one-block argument vector, the records of a
// command line that does not parse and the one-line heap report.
//
// `Entry::run` is what `main` does: it runs the start-up steps in their
// fixed order, starts the host link (the link's child process, over
// loopback TCP to the "p|port" port in TLS) with the terminal
// application's start-up entry as its start-up callback, runs the main
// loop and ends the process with the loop's exit code; a start-up failure
// returns its code.  The shared-memory link does not exist in this tree
// yet: with a shared-memory handle the entry logs that the socket cannot
// be created and returns -1.
//
// Exit codes (a Linux parent sees them modulo 256): -1 (TLS index, command
// line, host link), -2 (Win32 statics), -5 (no log directory; silent, as
// logging does not exist yet), -4 (host link lost, through WM_QUIT).
//
// Thread safety: `run` once, on the main thread, which becomes the script
// thread.  The pure functions from any thread.
//
//   int main(int argc, char **argv) { std::exit(sorvelm::Entry::run(argc, argv)); }

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

namespace sorvelm {

// The values of the three options, with their defaults.
struct Options {
    int          port               = 55777;  // Ostrel's loopback TCP port
    std::int64_t sharedMemoryHandle = 0;      // 0: no shared memory
    int          pages              = 0;      // pages per direction of the rings
};

struct Entry {
    // Exit codes of start-up failures.
    static constexpr int k_FAILED           = -1;
    static constexpr int k_STATICS_FAILED   = -2;
    static constexpr int k_DISCONNECTED     = -4;
    static constexpr int k_NO_LOG_DIRECTORY = -5;

    // The size of the buffers the environment values are read into; a
    // longer value does not fit.
    static constexpr std::size_t k_ENV_BUFFER_SIZE = 200;

    // Whether `HALVORN_TRACEBACKTRACK`'s value (null: absent) turns
    // traceback tracking on: a decimal value above 0.  Text that is not a
    // number counts as 0.
    static bool isTracebackTrackingOn(const char *value);

    // Ostrel's process id from `HALVORN_OSTREL_PID`'s value (null: absent):
    // the value when it is a decimal number in 1..2147483646 that fits a
    // buffer of `k_ENV_BUFFER_SIZE` characters with its terminator, else 0.
    static int ostrelProcessId(const char *value);

    // Whether the link protocol version major.minor.patch is at most 1.4.2,
    // compared number by number (0.0.0 when absent): the plain log is then
    // turned on as well.
    static bool wantsPlainLog(int major, int minor, int patch);

    // Parses `argc` arguments at `argv` (the first the program name) with
    // the option table "p|port", "s|shmem", "y|ypgs" into `*options`;
    // returns 0, or -1 with the parser's message written to `errors`
    // (`*options` then unchanged).
    static int parseOptions(Options           *options,
                            int                argc,
                            const char *const *argv,
                            std::ostream      &errors);

    // Copies the `argc` strings at `argv` into one block from
    // `basicAllocator` (null: the default allocator): argc + 1 pointers,
    // the last null, followed by the NUL-terminated strings.  Sets
    // `*argcOut`.  The block lives for the process and is never freed.
    static char **makeUtf8Argv(int               *argcOut,
                               int                argc,
                               const char *const *argv,
                               kyrma::Allocator  *basicAllocator = nullptr);

    // The texts of the records of a command line that does not parse:
    // "Error parsing commandline: " + `message`, "Invoked: ", then each
    // argument followed by " " (the last by "\n").
    static std::vector<std::string> invocationRecords(int                argc,
                                                      const char *const *argv,
                                                      std::string_view   message);

    // Logs `invocationRecords` at ERROR in "SORVEL.M".
    static void logInvocation(int                argc,
                              const char *const *argv,
                              std::string_view   message);

    // Writes the heap report line into `buffer` (if not null; its first
    // byte is cleared first) like snprintf and returns snprintf's result.
    static int formatHeapReport(char          *buffer,
                                std::size_t    size,
                                unsigned int   heapHandle,
                                std::int64_t   allocatedBytes,
                                bool           tracebackTracking);

    // Stores the log directory: `HALVORN_LOG_DIR` as `envLogDirectory`
    // when not empty, else the temporary path with "Halvorn" and "Log"
    // appended.  Returns 0, or -1 when the temporary path cannot be read.
    static int logDirectory(std::string *result, std::string_view envLogDirectory);

    // The trusted CA set of the host link, from the PEM file named by
    // `HALVORN_HOST_CA_FILE` (given as `fileName`): with no name, 0 and
    // `*pem` untouched (the built-in set stays); a named file that cannot
    // be read or holds no certificate is -1 with `*error` set, never an
    // empty or widened set.
    static int hostCaCertificates(std::string *pem, const char *fileName, std::string *error);

    // Logs the loss of the host link and posts WM_QUIT with -4.  Runs on
    // the script thread (the link hands it to the main-thread dispatcher).
    static void onHostDisconnected();

    // The argument vector that `run` made, with its count in `*argc`; null
    // (and 0) before.  It lives for the process.
    static char **utf8Argv(int *argc);

    // Whether traceback tracking was turned on by `run`.
    // Starts memory tracking when HALVORN_TRACEBACKTRACK asks for it: the
    // program sets it to turn the tracker on and install its heap hook
    // (only the program carries the heap shim); null: nothing is tracked.
    static inline void (*trackingStarter)() = nullptr;

    static bool tracebackTracking();

    // The entry: the start-up steps in order; returns the exit code.
    static int run(int argc, const char *const *argv);
};

}  // namespace sorvelm

#endif
