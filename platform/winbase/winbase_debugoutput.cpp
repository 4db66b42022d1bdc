/*
 * Sends debug text to one process-wide channel: an installed sink if there is one, else stderr or
 * the file named by an environment variable, else nowhere. The wide form converts to UTF-8 first.
 * The target is opened on the first unit that needs it and kept until setSink drops it.
 * IsDebuggerPresent stands apart and asks /proc.
 */
#include <winbase_debugoutput.h>

#include <kemb_charconvertutf16.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace winbase {
namespace {

struct Channel {
    std::mutex       mutex;
    DebugOutput::Sink sink;
    bool             configured = false;
    int              fd         = -1;  // -1: nowhere

    // Under the mutex.
    void configure()
    {
        if (configured) {
            return;
        }
        // Set before the lookup, so that an unset variable or a failed open is remembered too and
        // not tried again for each unit.
        configured         = true;
        const char *target = std::getenv(DebugOutput::k_VARIABLE);
        if (!target || !*target) {
            return;
        }
        if (std::strcmp(target, "stderr") == 0) {
            fd = STDERR_FILENO;
            return;
        }
        fd = open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }

    // Under the mutex: the variable is read again on the next unit.
    void forget()
    {
        // Closes a file opened by configure; stderr was not opened here and stays open.
        if (fd > STDERR_FILENO) {
            close(fd);
        }
        fd         = -1;
        configured = false;
    }

    void deliver(std::string_view unit)
    {
        // Held during the sink call and the write, so units go out one at a time. A sink must
        // therefore not send debug output or call setSink itself.
        std::lock_guard<std::mutex> guard(mutex);
        if (sink) {
            sink(unit);
            return;
        }
        configure();
        if (fd >= 0 && !unit.empty()) {
            (void)!write(fd, unit.data(), unit.size());
        }
    }
};

Channel& channel()
{
    static Channel *c = new Channel;  // never destroyed: written at exit
    return *c;
}

}  // close unnamed namespace

DebugOutput::Sink DebugOutput::setSink(Sink sink)
{
    Channel&                    c = channel();
    std::lock_guard<std::mutex> guard(c.mutex);
    Sink                        previous = std::move(c.sink);
    c.sink                               = std::move(sink);
    // Drops the open target as well, so a changed variable takes effect after any setSink call,
    // even one that installs no sink.
    c.forget();
    return previous;
}

}  // namespace winbase

void OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString) {
        winbase::channel().deliver(lpOutputString);
    }
}

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString) {
        std::string text;
        kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(lpOutputString));
        winbase::channel().deliver(text);
    }
}

BOOL IsDebuggerPresent()
{
    // Read without the heap or stdio: /proc/self/status is a few kB.
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    char    text[8192];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return FALSE;
    }
    // The read left one byte free for this terminator, which strstr needs.
    text[length]      = '\0';
    const char *field = std::strstr(text, "\nTracerPid:");
    // 11 is the length of the searched text, newline and colon included; strtol skips the blank
    // after it. TracerPid is 0 when nothing traces the process.
    return field && std::strtol(field + 11, nullptr, 10) != 0 ? TRUE : FALSE;
}
