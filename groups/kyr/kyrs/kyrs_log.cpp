/*
 * Turns a printf-style call into one finished text and passes it to the installed handler. The
 * variadic entry point wraps its arguments for logFormattedV, which formats through formatToBuffer
 * and only then compares the severity with the threshold. A message above the threshold is
 * therefore still formatted, and a failure while formatting it can still be reported. The handler
 * and the threshold are shared by all callers.
 */
#include <kyrs_log.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace kyrs {
namespace {

// Never null: setMessageHandler replaces null by the default, so callers invoke it unchecked.
constinit Log::MessageHandler s_handler = &Log::defaultMessageHandler;
constinit int s_threshold = LogSeverity::e_WARN;

const std::size_t k_STACK_BUFFER_SIZE = 1024;

// Frees a heap buffer of the formatter on every exit, including a handler
// that throws.
struct HeapBufferGuard {
    char *d_buffer_p = nullptr;
    ~HeapBufferGuard() { std::free(d_buffer_p); }
};

bool standardErrorIsOpen()
{
    return ::fcntl(2, F_GETFD) != -1;
}

}  // close unnamed namespace

int Log::formatToBuffer(char *buffer, std::size_t size, char **heapBuffer,
                        char **result, std::size_t *resultSize,
                        const char *format, std::va_list args)
{
    std::va_list counting;
    // vsnprintf consumes the list it reads, so the counting pass works on a copy and leaves `args`
    // for the real pass.
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);

    *result     = buffer;
    *resultSize = size;
    if (length < 0) {
        return length;
    }
    // The length excludes the terminator, hence the strict comparison: with size 8, 7 characters
    // fit and 8 go to the heap.
    if (static_cast<std::size_t>(length) < size) {
        return std::vsnprintf(buffer, size, format, args);
    }

    // `*heapBuffer` must be null or a malloc block on entry.
    std::free(*heapBuffer);
    *heapBuffer = static_cast<char *>(std::malloc(length + 1));
    if (!*heapBuffer) {
        return -1;
    }
    *result     = *heapBuffer;
    *resultSize = length + 1;
    const int second = std::vsnprintf(*heapBuffer, length + 1, format, args);
    // The text can change length between the passes if an argument changes meanwhile; -2 marks
    // that case.
    if (second != length) {
        return second < 0 ? second : -2;
    }
    return length;
}

void Log::logFormattedV(int severity, const char *file, int line,
                        const char *format, std::va_list args)
{
    char            stackBuffer[k_STACK_BUFFER_SIZE];
    HeapBufferGuard heap;
    char           *text = nullptr;
    std::size_t     textSize = 0;
    const int rc = formatToBuffer(stackBuffer, sizeof stackBuffer,
                                  &heap.d_buffer_p, &text, &textSize,
                                  format, args);
    if (rc < 0) {
        if (s_threshold >= LogSeverity::e_ERROR) {
            s_handler(LogSeverity::e_ERROR, "kyrs_log", 354,
                      "Low-level log failure.");
        }
        return;
    }
    if (severity <= s_threshold) {
        // `text` lies in this frame or in the guarded block, so a handler that keeps it must copy
        // it.
        s_handler(severity, file, line, text);
    }
}

void Log::logFormatted(int severity, const char *file, int line,
                       const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    logFormattedV(severity, file, line, format, args);
    va_end(args);
}

void Log::defaultMessageHandler(int severity, const char *file, int line,
                                const char *text)
{
    if (!standardErrorIsOpen()) {
        return;
    }
    std::fprintf(stderr, "%s %s:%d %s\n", LogSeverity::name(severity),
                 file ? file : "", line, text ? text : "");
    std::fflush(stderr);
}

Log::MessageHandler Log::setMessageHandler(MessageHandler handler)
{
    MessageHandler previous = s_handler;
    s_handler = handler ? handler : &defaultMessageHandler;
    return previous;
}

Log::MessageHandler Log::messageHandler()
{
    return s_handler;
}

void Log::setSeverityThreshold(int threshold)
{
    s_threshold = threshold;
}

int Log::severityThreshold()
{
    return s_threshold;
}

}  // namespace kyrs
