// A stand-in for the outside diagnostics library.  It records each command
// line it is given as one line appended to the file named by
// PXDIAGNOSTICS_TEST_OUTPUT (nothing when the variable is unset or empty)
// and returns the decimal number in PXDIAGNOSTICS_TEST_RESULT: 0 when that
// is unset or is not wholly a number that fits an int.

#include <pxdiagnostics.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int resultFromEnvironment()
{
    const char *text = std::getenv("PXDIAGNOSTICS_TEST_RESULT");
    if (!text || !*text) {
        return 0;
    }
    char *end = nullptr;
    errno     = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return 0;
    }
    return int(value);
}

// Appends `line` and a newline in one write, so that lines of several
// calls never mix.
void record(const char *line)
{
    const char *path = std::getenv("PXDIAGNOSTICS_TEST_OUTPUT");
    if (!path || !*path) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    std::string text(line ? line : "");
    text += '\n';
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // close unnamed namespace

extern "C" __attribute__((visibility("default"))) int PxDiagnosticsMain(const char *commandLine)
{
    record(commandLine);
    return resultFromEnvironment();
}
