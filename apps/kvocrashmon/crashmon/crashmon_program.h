#ifndef INCLUDED_KVOCRASHMON_CRASHMON_PROGRAM
#define INCLUDED_KVOCRASHMON_CRASHMON_PROGRAM

// The crash monitor program: started by a parent with a pipe name, the
// parent's pid and a ready event, it brings up logging (its daily file
// "kvocrashmon.%Y%M%D.log" in `HALVORN_LOG_DIR`, else the temporary
// directory + "Halvorn/Log"), installs its own crash handling, cleans up
// old logs and crash files, starts the crash-generation server on the pipe,
// sets the ready event, waits for the parent to end, then stops the server
// and ends with 0.  Exit codes: 1 without a pipe name (or after its own
// crash), -5 (251 as the parent sees it) when `HALVORN_LOG_DIR` is empty
// and no temporary directory can be had.
//
// The command line is read from /proc/self/cmdline: "--pipe-name=",
// "--ppid=" and "--ready=" (case-sensitive prefixes, the last occurrence
// wins, others ignored); `KVOCRASHMON_PIPE_NAME_32` stands in for a missing
// or empty pipe name (a value of 1024 bytes or more counts as not set).
// "--ready=" names a descriptor the monitor inherited: only one that the
// platform layer takes as a shared event is set; any other gives "Failed
// to set ready event: 6" (writing to an arbitrary descriptor would corrupt
// it).  "--ppid=" opens the parent as a pidfd.
//
// Messages go to the category "CRASHMON".
//
// Thread safety: `run` on the main thread, once per process.
//
//   int main() { return kvocrashmon::crashmon::Program::run(); }

#include <kvocrashmon/kofl/kofl_record.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace kvocrashmon {
namespace crashmon {

struct Program {
    struct Settings {
        std::string   pipeName;
        unsigned long parentId   = 0;
        long          readyEvent = 0;
    };

    static constexpr std::size_t k_ENVIRONMENT_BUFFER = 1024;

    // The whole program (see the class comment); the exit code.
    static int run();

    // Applies the arguments after the program name to `*settings`.
    static void parseArguments(Settings *settings, const std::vector<std::string> &arguments);

    // The environment fallback of the pipe name.
    static void applyEnvironment(Settings *settings);

    // The arguments of this process after the program name; false when
    // they cannot be read.
    static bool readCommandLine(std::vector<std::string> *arguments);

    // The log line of the program's log file.
    static void formatLogRecord(std::ostream &stream, const kofl::Record &record);

    // The version callback of the monitor's own error log: the crash GUID
    // and dump file lines.
    static void writeCrashmonFields(char *buffer, int size, void *userData);

    // The log directory: `HALVORN_LOG_DIR`, else the temporary directory +
    // "Halvorn/Log"; false when neither can be had.
    static bool logDirectory(std::string *result);
};

}  // namespace crashmon
}  // namespace kvocrashmon

#endif
