/*
 * Launches hand the executable and the caller's strings straight to posix_spawn, then pass the
 * child's id to a detached thread that waits for it, so the caller gets the id back at once.
 * Quoting builds text for the log record alone and has no part in what the child receives. Ending
 * the process works through the message queue: the quit message is posted and the call returns.
 */
#include <vusapp_processlauncher.h>

#include <kivl_log.h>

#include <winuser_message.h>

#include <cerrno>
#include <thread>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char **environ;

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

// Waits for `pid` on a thread of its own: the child is reaped whenever it
// ends, without waiting on any other child of the process.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait before the child ends, so EINTR repeats it. Any other
        // result ends the thread, and the exit status is dropped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void ProcessLauncher::quoteArgument(std::string *output, const std::string &argument)
{
    output->clear();
    output->reserve(argument.size() + 2);
    output->push_back('"');
    for (char c : argument) {
        if (c == '\\') {
            output->append("\\\\");
        }
        else if (c == '"') {
            output->append("\\\"");
        }
        else {
            output->push_back(c);
        }
    }
    output->push_back('"');
}

std::string ProcessLauncher::parameterString(const std::vector<std::string> &arguments)
{
    std::string result;
    std::string quoted;
    for (const std::string &argument : arguments) {
        quoteArgument(&quoted, argument);
        result.append(quoted);
        result.push_back(' ');
    }
    return result;
}

int ProcessLauncher::launchProcess(const std::string              &executable,
                                   const std::vector<std::string> &arguments)
{
    KIVL_LOGF_DEBUG("Starting '%s' with parameters: %s",
                    executable.c_str(),
                    parameterString(arguments).c_str());

    std::vector<char *> argv;
    // Two extra entries: argv[0] and the closing null pointer, so three arguments take five.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char *>(executable.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable.c_str(), nullptr, nullptr,
                                 argv.data(), environ);
    // posix_spawn returns the error number itself instead of setting errno, hence rc in the
    // record.
    if (rc != 0) {
        KIVL_LOGF_ERROR("Failed to CreateProcess: (%d)", rc);
        return -1;
    }
    reapLater(pid);
    return static_cast<int>(pid);
}

void ProcessLauncher::exitProcess(int exitCode)
{
    KIVL_LOGF_INFO("Exiting terminal process: Posting WM_QUIT (exit code %d)",
                   exitCode);
    PostQuitMessage(exitCode);
}

}  // namespace vusapp
