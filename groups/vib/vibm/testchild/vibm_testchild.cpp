// The child program of the process tests.  Modes (first argument):
//   exit N        exit with N
//   wait N        read standard input to its end, then exit with N
//   waitfd FD N   read descriptor FD to its end, then exit with N
//   echo          copy standard input to standard output, then exit 0
//   args ...      write each later argument on a line of standard output
//   env NAME      write NAME's value (or "<unset>") to standard output
//   cwd           write the working directory to standard output
//   stderr TEXT   write TEXT to standard error
//   both OUT ERR  write OUT to standard output and ERR to standard error
//   streams       write what descriptors 0 and 1 are to standard error
//   grandchild    start a grandchild that writes its id to standard output
//                 and exits with 5 once standard input ends; reap it, exit 0

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void drainInput()
{
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
}

void writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string linkOf(int fd)
{
    char        path[64];
    char        target[PATH_MAX];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(path, target, sizeof target - 1);
    return n < 0 ? std::string("<closed>") : std::string(target, n);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    }
    if (mode == "wait" && argc > 2) {
        drainInput();
        return std::atoi(argv[2]);
    }
    if (mode == "waitfd" && argc > 3) {
        char buffer[64];
        while (::read(std::atoi(argv[2]), buffer, sizeof buffer) > 0) {
        }
        return std::atoi(argv[3]);
    }
    if (mode == "echo") {
        char    buffer[256];
        ssize_t n;
        while ((n = ::read(0, buffer, sizeof buffer)) > 0) {
            writeAll(1, std::string(buffer, n));
        }
        return 0;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) {
            writeAll(1, std::string(argv[i]) + "\n");
        }
        return 0;
    }
    if (mode == "env" && argc > 2) {
        const char *value = std::getenv(argv[2]);
        writeAll(1, value ? value : "<unset>");
        return 0;
    }
    if (mode == "cwd") {
        char directory[PATH_MAX];
        writeAll(1, ::getcwd(directory, sizeof directory) ? directory : "?");
        return 0;
    }
    if (mode == "stderr" && argc > 2) {
        writeAll(2, argv[2]);
        return 0;
    }
    if (mode == "both" && argc > 3) {
        writeAll(1, argv[2]);
        writeAll(2, argv[3]);
        return 0;
    }
    if (mode == "streams") {
        writeAll(2, linkOf(0) + "\n" + linkOf(1) + "\n");
        return 0;
    }
    if (mode == "grandchild") {
        pid_t pid = ::fork();
        if (pid == 0) {
            writeAll(1, std::to_string(::getpid()) + "\n");
            ::close(1);
            drainInput();
            ::_exit(5);
        }
        ::close(0);
        ::close(1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return 0;
    }
    return 100;
}
