#ifndef INCLUDED_VUSAPP_PROCESSLAUNCHER
#define INCLUDED_VUSAPP_PROCESSLAUNCHER

// Starting other processes and ending this one, for the terminal
// application (`vusapp::TerminalApplication` forwards its `launchProcess`,
// `quoteArgument` and `exitProcess` here).
//
// `launchProcess` starts the executable exactly as given (no search of
// PATH) with the arguments delivered verbatim as its argv (argv[0] is the
// executable), in the caller's environment and working directory, and does
// not wait for it.  The quoted form of the arguments (the form a command
// line would carry) goes only into the DEBUG record: handing the child the
// arguments themselves means every byte arrives unchanged, backslashes
// included.  Every child started here is reaped by a thread of its own, so
// that no zombie stays and no other child of the process is touched.
//
// `exitProcess` posts WM_QUIT with the exit code to the calling thread's
// queue: the main event loop ends with that code.
//
// Logs to "VUSAPP.TERMINALAPPLICATION".  Thread safety: `quoteArgument`
// and `launchProcess` from any thread; `exitProcess` on the thread whose
// loop is to end.
//
//   std::vector<std::string> args{"--mode", "a b"};
//   int pid = vusapp::ProcessLauncher::launchProcess("/usr/bin/prog", args);
//   vusapp::ProcessLauncher::exitProcess(-4);

#include <string>
#include <vector>

namespace vusapp {

struct ProcessLauncher {
    // Replaces `*output` with `argument` in double quotes, every backslash
    // doubled and every double quote preceded by a backslash.
    static void quoteArgument(std::string *output, const std::string &argument);

    // The parameter text of the DEBUG record: each quoted argument followed
    // by one blank (empty for no arguments).
    static std::string parameterString(const std::vector<std::string> &arguments);

    // Starts `executable` (a UTF-8 path) with `arguments`; the new process's
    // id, or -1 after the ERROR "Failed to CreateProcess: (" errno ")".
    static int launchProcess(const std::string              &executable,
                             const std::vector<std::string> &arguments);

    // INFO "Exiting terminal process: Posting WM_QUIT (exit code " code
    // ")", then WM_QUIT with `exitCode` to this thread.
    static void exitProcess(int exitCode);
};

}  // namespace vusapp

#endif
