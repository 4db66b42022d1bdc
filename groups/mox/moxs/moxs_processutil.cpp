#include <moxs_processutil.h>

#include <moxu_stringutil.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace moxs {
namespace {

const int k_CHUNK = 1024;

// The description of `error`, whichever strerror_r the library has.
[[maybe_unused]] const char *describe(int result, const char *buffer)
{
    return 0 == result ? buffer : nullptr;
}

[[maybe_unused]] const char *describe(const char *result, const char *)
{
    return result;
}

// The step's message with the last error and its description.
std::string errorText(const char *step, int error)
{
    std::string text(step);
    text += ".  LastError: ";
    text += std::to_string(error);
    text += ", ErrorMessage: ";
    char        buffer[256] = {0};
    const char *description =
        describe(::strerror_r(error, buffer, sizeof buffer), buffer);
    if (description && *description) {
        text += '\'';
        text += description;
        text += '\'';
    }
    else {
        text += "[Error loading message, Error: " + std::to_string(errno) +
                "]";
    }
    return text;
}

class Fd {
  public:
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (0 <= d_fd) {
            ::close(d_fd);
            d_fd = -1;
        }
    }
    int  d_fd = -1;
};

template <class STRING>
int run(STRING *output, std::string_view commandLine)
{
    int fds[2];
    if (0 != ::pipe2(fds, O_CLOEXEC)) {
        output->assign(errorText("Failed to create pipe", errno));
        return -1;
    }
    Fd readEnd, writeEnd;
    readEnd.d_fd  = fds[0];
    writeEnd.d_fd = fds[1];
    // The read end is close-on-exec already (pipe2): nothing of it passes
    // to the child, so the step of keeping it from the child cannot fail.

    std::vector<std::string> arguments = ProcessUtil::splitCommandLine(
                                                                  commandLine);
    if (arguments.empty()) {
        output->assign(errorText("Failed to create child process", ENOENT));
        return -3;
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.d_fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.d_fd, 2);
    pid_t     pid;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr,
                                       argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (0 != spawned) {
        output->assign(errorText("Failed to create child process", spawned));
        return -3;
    }
    // Only the child may hold the write end now, or the read below would
    // never see the end of the output.
    writeEnd.reset();

    std::string collected;
    char        chunk[k_CHUNK];
    int         readError = 0;
    for (;;) {
        const ssize_t n = ::read(readEnd.d_fd, chunk, sizeof chunk);
        if (n > 0) {
            collected.append(chunk, std::size_t(n));
        }
        else if (0 == n) {
            break;
        }
        else if (EINTR != errno) {
            readError = errno;
            break;
        }
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && EINTR == errno);
    if (readError) {
        output->assign(errorText("Error reading from pipe", readError));
        return -6;
    }
    if (waited != pid) {
        output->assign(errorText("Failed to wait on child process", errno));
        return -4;
    }
    int exitCode;
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status)) {
        exitCode = 128 + WTERMSIG(status);
    }
    else {
        output->assign(errorText("Failed to get child process exit code",
                                 EINVAL));
        return -5;
    }
    if (0 != exitCode) {
        std::string text =
            "Process exited with non-zero exit code.  ExitCode: " +
            std::to_string(exitCode) + ", Output: " + collected;
        output->assign(text);
        return -7;
    }
    output->append(collected);
    moxu::StringUtil::rtrim(output);
    return 0;
}

}  // namespace

int ProcessUtil::executeCommand(std::string *output, std::string_view commandLine)
{
    return run(output, commandLine);
}

int ProcessUtil::executeCommand(std::pmr::string *output,
                                std::string_view  commandLine)
{
    return run(output, commandLine);
}

std::vector<std::string> ProcessUtil::splitCommandLine(
                                                  std::string_view commandLine)
{
    std::vector<std::string> result;
    std::string              current;
    bool                     inArgument = false;
    bool                     quoted     = false;
    std::size_t              i          = 0;
    const std::size_t        n          = commandLine.size();
    while (i < n) {
        const char c = commandLine[i];
        if (!quoted && (' ' == c || '\t' == c)) {
            if (inArgument) {
                result.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if ('\\' == c) {
            std::size_t slashes = 0;
            while (i < n && '\\' == commandLine[i]) {
                ++slashes;
                ++i;
            }
            if (i < n && '"' == commandLine[i]) {
                current.append(slashes / 2, '\\');
                if (slashes % 2) {
                    current += '"';
                    ++i;
                }
                // An even run leaves the quote to act below.
            }
            else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if ('"' == c) {
            if (quoted && i + 1 < n && '"' == commandLine[i + 1]) {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument) {
        result.push_back(current);
    }
    return result;
}

}  // namespace moxs
