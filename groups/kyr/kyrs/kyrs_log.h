#ifndef INCLUDED_KYRS_LOG
#define INCLUDED_KYRS_LOG

// The low-level log: a severity-filtered, process-wide message sink that the
// base library uses for its own diagnostics before (and besides) the logging
// system.  It works from the first instruction of the process: its state is
// constant-initialised and it allocates only when a message exceeds 1023
// characters.  Until something else is installed, messages go to standard
// error as "<SEVERITY> <file>:<line> <text>".
//
// Thread safety: any thread may log.  The handler and the threshold are plain
// words meant to be set during start-up and shutdown.
//
//   kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
//                           "cannot open '%s'", path);
//   kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_INFO);

#include <kyrs_logseverity.h>

#include <cstdarg>
#include <cstddef>

namespace kyrs {

struct Log {
    // (severity, file name, line, message text)
    typedef void (*MessageHandler)(int, const char *, int, const char *);

    // Formats `format` with the arguments and, when `severity` is at most the
    // threshold, passes the text to the installed handler.  A formatting
    // failure is reported to the handler as "Low-level log failure."
    // (severity 1) when the threshold is at least 1.
    static void logFormatted(int severity, const char *file, int line,
                             const char *format, ...)
        __attribute__((format(printf, 4, 5)));

    // Same, with an argument list.
    static void logFormattedV(int severity, const char *file, int line,
                              const char *format, std::va_list args);

    // The handler installed at load: writes one line to standard error and
    // flushes it.  When standard error is not open the line is dropped.
    static void defaultMessageHandler(int severity, const char *file,
                                      int line, const char *text);

    // Formats into `buffer` (of `size` bytes) when the text fits, else into
    // a block taken from the heap and stored in `*heapBuffer` (any block
    // already there is freed first; the caller frees the last one with
    // std::free).  Reports the buffer used and its size through the out
    // parameters.  Returns the formatted length, -1 when the heap gives
    // nothing, or another negative value when formatting fails.
    static int formatToBuffer(char *buffer, std::size_t size,
                              char **heapBuffer, char **result,
                              std::size_t *resultSize, const char *format,
                              std::va_list args);

    // Installs `handler` (null restores the default); returns the previous.
    static MessageHandler setMessageHandler(MessageHandler handler);
    static MessageHandler messageHandler();

    // Messages with a severity above the threshold are dropped.  Initially
    // `LogSeverity::e_WARN`.
    static void setSeverityThreshold(int threshold);
    static int severityThreshold();
};

}  // namespace kyrs

#endif
