#ifndef INCLUDED_MOXS_PROCESSUTIL
#define INCLUDED_MOXS_PROCESSUTIL

// Runs a command line as a child process, waits for it to end and returns
// what it wrote to its standard output and standard error (one pipe, so
// the two are interleaved as written) with a result code:
//
//   0   the child exited with 0: the output is appended to `*output`,
//       then trailing white space is removed
//   -1  the pipe could not be created
//   -2  the pipe's read end could not be kept from the child
//   -3  the child could not be created (such as a program not found)
//   -4  waiting for the child failed
//   -5  the child's exit code could not be read
//   -6  reading the pipe failed
//   -7  the child exited with another code (128 + the signal number for a
//       child ended by a signal)
//
// On failure `*output` is replaced by a readable text: for -1 to -6 the
// step's message, ".", "  LastError: " + errno + ", ErrorMessage: '" +
// the system's description + "'"; for -7 "Process exited with non-zero
// exit code.  ExitCode: " + code + ", Output: " + the child's output.
//
// No shell runs: the command line is split into arguments by the Windows
// rules (white space separates; double quotes group and are removed; "" in
// a quoted part is a quote; backslashes are literal except before a quote,
// where 2n backslashes give n and the quote acts, and 2n+1 give n and a
// literal quote).  The program is found through PATH; the environment and
// the working directory are the caller's; standard input is the null
// device.
//
// Thread safety: any thread; blocks the calling thread for the child's
// whole life (a child that never ends blocks it for ever).  Both pipe ends
// are close-on-exec, so a child spawned meanwhile by another thread cannot
// keep the pipe open.
//
//   std::string output;
//   if (0 == moxs::ProcessUtil::executeCommand(&output, "git rev-parse HEAD"))
//   { use(output); }

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace moxs {

struct ProcessUtil {
    // Runs `commandLine` (see above).
    static int executeCommand(std::string *output, std::string_view commandLine);
    static int executeCommand(std::pmr::string *output,
                              std::string_view  commandLine);

    // The arguments of `commandLine` by the rules above.
    static std::vector<std::string> splitCommandLine(
                                                 std::string_view commandLine);
};

}  // namespace moxs

#endif
