#ifndef INCLUDED_VIBC_CRASHUTIL
#define INCLUDED_VIBC_CRASHUTIL

// The in-process crash reporter.  When the process dies of an unhandled
// exception it writes an error log (a text report of the exception, the
// process, its memory, modules and registers) and a minidump into the
// crash directory; the same writer serves reports taken while the process
// runs (`writeThreadReport`) and the dump of a child before it is killed
// (`writeProcessDump`).  Files of earlier runs survive as numbered backups
// 01 to 09.
//
// The crash path neither allocates, locks nor logs: the report is
// formatted into a 1 MiB buffer taken at set-up and written with open and
// write; /proc files are read into fixed storage; a 32 MiB address-space
// reserve (an inaccessible mapping) is given back first.  A crash is
// reported by the crash-report thread made at set-up while the crashing
// thread waits (POSIX semaphores, at most 40 s); without that thread, on
// the crashing thread.  Only the first crash is reported.
//
// On this platform: paths use '/'; the image has no PE header, so the link
// time is the executable's own time stamp; file versions are unknown for
// ELF files, so module versions print "Failed"; the symbol engine is the
// pair of libraries the loader finds for "imagehlp.dll" and "dbghelp.dll"
// (loaded at set-up, never freed), the dump writer "dbghelp.dll"'s
// `MiniDumpWriteDump` (loaded when a dump is written); build ids stand
// for the modules' debug GUIDs, and the stack walks are x86-64 walks.  Reading
// another thread's registers needs it held still: the thread states hold
// each thread while its registers are read and its stack walked (symbols
// are looked up after it runs on), and a report of another thread, which
// holds that thread throughout, cannot hold a second one, so the others'
// states say why they are missing.  The library allocates as it looks
// symbols up; the address reserve is given back before it runs.
//
// Thread safety: set-up and the callback lists on one thread at start-up;
// one report is formatted at a time (the buffer is process-wide).
//
//   vibc::CrashUtil::initialize("quintarerr", "quintardmp", logDirectory);
//   LONG filter(EXCEPTION_POINTERS *p) { vibc::CrashUtil::handleUnhandledException(p); ... }

#include <cstddef>
#include <cstdint>

struct CONTEXT;
struct EXCEPTION_POINTERS;

namespace vibc {

struct CrashUtil {
    // Writes a NUL-terminated text of at most `size` bytes into `buffer`.
    typedef void (*TextCallback)(char *buffer, int size, void *userData);

    // A walked stack frame, as the back trace prints it.
    struct Frame {
        std::uintptr_t programCounter;
        std::uintptr_t displacement;
        std::uintptr_t parameters[4];
        const char    *name;  // null: "<nosymbols>"
    };

    static constexpr int         k_MAX_PATH             = 260;
    static constexpr int         k_REPORT_BUFFER_SIZE   = 1048576;
    static constexpr std::size_t k_ADDRESS_RESERVE_SIZE = 33554432;
    static constexpr int         k_CALLBACK_BUFFER_SIZE = 65536;
    static constexpr int         k_MAX_FRAMES           = 2048;
    static constexpr int         k_DONE_TIMEOUT_MS      = 40000;
    static constexpr int         k_HOST_VERSION_SIZE    = 32;
    static constexpr int         k_MAX_CALLBACKS        = 32;

    // ---- set-up and files

    // Names the files and prepares the crash path: the crash directory is
    // `directory`, or the temporary path + "Halvorn/log" when `directory`
    // is missing or read-only (it is not created); earlier files are backed
    // up; the report buffer, the address reserve, the signals and the
    // crash-report thread are made once per process.
    static void initialize(const char *errorLogBaseName,
                           const char *dumpBaseName,
                           const char *directory);

    // `initialize` with "quintarerr", "quintardmp" and the current
    // directory.
    static void initializeInCurrentDirectory();

    // Backs up the crash directory's file `baseName` + `extension`, then
    // sets `name` to that file name and `path` to the crash directory with
    // the name appended (the name alone when it is rooted).  Both buffers
    // hold `k_MAX_PATH` + 1 bytes; longer texts are cut.
    static void makeFileName(char       *name,
                             char       *path,
                             const char *baseName,
                             const char *extension);

    // Moves the existing file to the first free backup 01..09 (keeping its
    // times), or, when all nine exist, rotates them (09 is lost).  True
    // when there was nothing to do or the backup succeeded; false when a
    // copy failed.
    static bool backupFile(const char *baseName, const char *extension);

    static const char *crashDirectory();
    static const char *errorLogPath();
    static const char *dumpPath();

    // The minidump type given to the dump writer (0 normal, 2 full).
    static void setDumpType(int dumpType);

    // Appends to / removes every equal entry from the lists of texts added
    // after the header (version) and after the body (extra data).  At most
    // `k_MAX_CALLBACKS` each; more are ignored.
    static void addVersionCallback(TextCallback callback, void *userData);
    static void removeVersionCallback(TextCallback callback, void *userData);
    static void addExtraDataCallback(TextCallback callback, void *userData);
    static void removeExtraDataCallback(TextCallback callback,
                                        void        *userData);

    // ---- reports

    // Reports the first unhandled exception (later ones return at once);
    // returns 0 and leaves the filter's verdict to the caller.
    static int handleUnhandledException(EXCEPTION_POINTERS *pointers);

    // Writes a report for thread `threadId` as an access violation at its
    // current instruction: the calling thread's own registers (without a
    // real fault), or another thread's while it is suspended.  Returns 0,
    // or -1 (the thread cannot be opened), -2 (it cannot be suspended), -3
    // (its context cannot be read).
    static int writeThreadReport(unsigned long threadId,
                                 const char   *errorLogPath,
                                 bool          errorLogOnly);

    // Writes the error log to `errorLogPath` (header, version texts, body,
    // extra texts) and, unless `errorLogOnly`, the minidump.
    static void writeReport(EXCEPTION_POINTERS *pointers,
                            unsigned long       threadId,
                            const char         *errorLogPath,
                            bool                errorLogOnly);

    // Writes the minidump of this process to the dump path; silent on
    // failure.
    static void writeMiniDump(EXCEPTION_POINTERS *pointers,
                              unsigned long       threadId);

    // Writes a minidump of process `processId` to `dumpBaseName` + ".dmp"
    // in the crash directory: 0, or 1 (no dump writer), 2 (the process
    // cannot be opened), 3 (the file cannot be created), 4 (the writer
    // failed).
    static int writeProcessDump(unsigned long processId,
                                const char   *dumpBaseName);

    // Compares dotted decimal versions: 1, 0 or -1.  Digit runs compare as
    // numbers; a version continues only where '.' is followed by a digit.
    static int compareVersions(const char *left, const char *right);

    // ---- report text (every function writes at most `capacity` bytes,
    // NUL included, and returns the number of characters it added)

    static int formatHeader(char               *buffer,
                            int                 capacity,
                            EXCEPTION_POINTERS *pointers);
    static int formatBody(char               *buffer,
                          int                 capacity,
                          EXCEPTION_POINTERS *pointers);

    // Fills the symbol-engine table ("imagehlp.dll" and "dbghelp.dll") and
    // the Toolhelp table: true when complete; a complete table is kept, a
    // failed one is tried again on the next call.
    static bool loadSymbolEngine();
    static bool loadToolhelp();

    // Loads the symbols of every module of this process into the symbol
    // engine (set up by the caller).
    static void loadModuleSymbols();

    // The back trace of the stack that `context` describes (a thread of
    // this process that stays still meanwhile): the walk's frames with
    // their symbols, as `formatFrames` writes them.  Requires a set-up
    // symbol engine.
    static int formatBackTrace(char *buffer, int capacity,
                               const CONTEXT &context);

    // The registers and back trace of every thread of this process, each
    // held while they are read (the calling thread's own are captured).
    // Requires a set-up symbol engine.
    static int formatThreadStates(char *buffer, int capacity);

    // The name of an exception code ("invalid exception" for any other).
    static const char *exceptionName(unsigned long code);

    // The machine's up time.
    static void systemUpTime(int *days, int *hours, int *minutes,
                             int *seconds);

    // The module report of process `processId`: a header line and one
    // line per module, then a blank line; the line that says the first
    // module cannot be read has no newline of its own.
    static int generateModuleReport(char         *buffer,
                                    int           capacity,
                                    unsigned long processId);

    // The same report, where that line ends with its own newline when
    // `failureLineEnds` (the crash monitor's report has it).
    static int generateModuleReport(char         *buffer,
                                    int           capacity,
                                    unsigned long processId,
                                    bool          failureLineEnds);

    // Three lines: the general registers, the instruction, stack and frame
    // pointers with the I/O privilege level and ten flag words, the segment
    // registers with the flags.
    static int formatRegisters(char *buffer, int capacity,
                               const CONTEXT &context);

    // The back-trace lines of `count` walked frames: a frame repeating the
    // one before is written once, followed by "(n)" with its repeats; at
    // most `k_MAX_FRAMES` frames are written.
    static int formatFrames(char        *buffer,
                            int          capacity,
                            const Frame *frames,
                            int          count);

    // The raw dump of 320 of 1,024 bytes at the stack pointer of process
    // `processId`, or the line that says why they cannot be read.
    static int formatRawStack(char          *buffer,
                              int            capacity,
                              const CONTEXT &context,
                              unsigned long  processId);

    // The "module_path" and "process_name" lines of `imagePath`.
    static int formatProcessPath(char *buffer, int capacity,
                                 const char *imagePath);

    // Sets the process-wide host version text the reports carry: the
    // first `k_HOST_VERSION_SIZE` - 1 characters of `text` (null: unset
    // again, so that the report reads `HALVORN_OSTREL_VERSION`).
    static void setHostVersion(const char *text);

    // The host version text set so far ("" while unset).
    static const char *hostVersion();

    // The host version text of `value` (null: unset) into `text`
    // (`k_HOST_VERSION_SIZE` bytes): "unknown" when unset or empty,
    // "overflow" when longer than 31 characters.
    static void readHostVersion(char *text, const char *value);

    // The bounded formatted print the report is built with: adds at most
    // `capacity` - 1 characters and a NUL; returns the characters added (0
    // when `capacity` < 1).
    static int print(char *buffer, int capacity, const char *format, ...)
                                        __attribute__((format(printf, 3, 4)));
};

}  // namespace vibc

#endif
