/*
 * Carries a statement from the enabled test to a logger or, when there is no manager, to a
 * fallback line. `isCategoryEnabled` attaches the holder and decides; then `logFormatted` or a
 * `LogStream` fills a record and passes it to `logOrDrop` or `printWithoutManager`. Both forms
 * look the manager up again, because it can be gone since the test. A null logger marks the
 * fallback path, which also decides who owns the record and the message buffer.
 */
#include <kvocrashmon/kofl/kofl_log.h>

#include <kvocrashmon/kofl/kofl_category.h>
#include <kvocrashmon/kofl/kofl_logger.h>
#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/kofl/kofl_record.h>

#include <kemma_concurrentpool.h>
#include <kemt_currenttime.h>
#include <kemt_datetime.h>

#include <winbase_debugoutput.h>

#include <cstdio>
#include <exception>
#include <string>

#include <fcntl.h>

namespace kvocrashmon {
namespace kofl {
namespace {

constexpr int k_FALLBACK_MESSAGE_BUFFER_SIZE = 8192;

// The message buffers of printf-style statements made while no manager
// exists; never destroyed, so that statements work until the process ends.
kemma::ConcurrentPool &fallbackMessageBuffers()
{
    static kemma::ConcurrentPool *pool =
                        new kemma::ConcurrentPool(k_FALLBACK_MESSAGE_BUFFER_SIZE);
    return *pool;
}

bool standardErrorIsOpen()
{
    // Reading the descriptor's flags fails when descriptor 2 is closed, and changes nothing when
    // it is open.
    return ::fcntl(2, F_GETFD) != -1;
}

// Logs `record` of `category` at `severity` through `logger` when the
// category's levels admit it, else gives it back.
void logOrDrop(Logger *logger, const Category &category, int severity, Record *record)
{
    // The levels are read once, so the test and `logRecord` work from the same values even if they
    // change meanwhile. Either branch gives the record away, so the caller must not touch it
    // afterwards.
    const ThresholdLevels levels = category.thresholdLevels();
    if (severity <= levels.threshold()) {
        logger->logRecord(category, severity, record, levels);
    }
    else {
        logger->deleteRecord(record);
    }
}

}  // close unnamed namespace

bool Log::isCategoryEnabled(CategorySlot *holder, const char *categoryName, int severity)
{
    LoggerManager *manager = LoggerManager::singleton();
    // An unattached holder lets a statement through its cached threshold so that it can be
    // attached here. With a category threshold of 128, a first TRACE (192) attaches the holder and
    // is then refused by the last line.
    if (manager && CategorySlot::k_UNATTACHED == holder->threshold()) {
        manager->setCategory(holder, categoryName);
    }
    const Category *category = holder->category();
    // The holder is checked again after the attempt, since it can still be without a category or
    // have been detached.
    if (!manager || !category || CategorySlot::k_UNATTACHED == holder->threshold()) {
        return severity <= Severity::e_WARN;
    }
    return severity <= category->threshold();
}

void Log::printWithoutManager(const Record &record)
{
    char time[64];
    kemt::CurrentTime::utc().printToBuffer(time, sizeof time);
    const int                process  = Logger::processId();
    const unsigned long long thread   = Logger::threadId();
    const char              *severity = Severity::toAscii(record.severity());
    if (standardErrorIsOpen()) {
        std::fprintf(stderr, "%s %d %llu %s %s %d UNINITIALIZED_LOGGER_MANAGER ", time, process, thread,
                     severity, record.fileName(), record.lineNumber());
        // The message is written by its length, so it is not cut and embedded null characters do
        // not end it.
        const std::string_view message = record.messageText();
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    // Leaves room for 255 characters and the terminator; a long message loses its end while the
    // fields in front stay.
    char line[256];
    std::snprintf(line, sizeof line, "%s %d %llu %s %s %d UNINITIALIZED_LOGGER_MANAGER %s", time, process,
                  thread, severity, record.fileName(), record.lineNumber(), record.message());
    OutputDebugStringA(line);
}

void Log::logFormatted(const Category *category,
                       const char     *fileName,
                       int             lineNumber,
                       int             severity,
                       const char     *format,
                       ...)
{
    LoggerManager *manager = category ? LoggerManager::singleton() : nullptr;
    Logger        *logger  = manager ? &manager->getLogger() : nullptr;
    // The buffer comes from the logger or from the fallback pool and must return to the same one,
    // so `logger` decides both here and below.
    char          *buffer  = logger ? logger->obtainMessageBuffer()
                                    : static_cast<char *>(fallbackMessageBuffers().allocate());
    const int      size    = logger ? logger->messageBufferSize() : k_FALLBACK_MESSAGE_BUFFER_SIZE;
    std::va_list   arguments;
    va_start(arguments, format);
    // Output longer than the buffer is cut and still terminated: a size of 8192 leaves 8191
    // characters. A negative result means that formatting failed, and the message is then made
    // empty.
    const int length = std::vsnprintf(buffer, std::size_t(size), format, arguments);
    va_end(arguments);
    if (length < 0) {
        buffer[0] = '\0';
    }
    if (logger) {
        Record *record = logger->getRecord(fileName, lineNumber);
        record->setMessage(buffer);
        // The buffer is returned before logging, so it is not held while the record is published.
        logger->releaseMessageBuffer(buffer);
        logOrDrop(logger, *category, severity, record);
        return;
    }
    // This record lives on the stack and needs its severity set, because `printWithoutManager`
    // reads it from there; on the logger's path severity is passed as an argument.
    Record record;
    record.setFileName(fileName ? fileName : "");
    record.setLineNumber(lineNumber);
    record.setSeverity(severity);
    record.setMessage(buffer);
    fallbackMessageBuffers().deallocate(buffer);
    printWithoutManager(record);
}

LogStream::LogStream(const Category *category, const char *fileName, int lineNumber, int severity)
: d_category_p(category)
, d_logger_p(nullptr)
, d_record_p(nullptr)
, d_severity(severity)
, d_stream(nullptr)
{
    LoggerManager *manager = category ? LoggerManager::singleton() : nullptr;
    if (manager) {
        d_logger_p = &manager->getLogger();
        d_record_p = d_logger_p->getRecord(fileName, lineNumber);
    }
    else {
        d_category_p = nullptr;
        d_record_p   = new Record();
        d_record_p->setFileName(fileName ? fileName : "");
        d_record_p->setLineNumber(lineNumber);
        d_record_p->setSeverity(severity);
    }
    // The stream was built without a buffer because the record did not exist yet. Setting one also
    // clears the error state that the null buffer caused, without which nothing would be written.
    d_stream.rdbuf(d_record_p->messageStreamBuf());
}

LogStream::~LogStream()
{
    // Flushed first, so that the record has the whole message before it is read.
    d_stream.flush();
    if (!d_logger_p) {
        Log::printWithoutManager(*d_record_p);
        // Only the fallback's record was made with `new`; a logger's record goes back through
        // `logOrDrop`.
        delete d_record_p;
        return;
    }
    // Destructors are `noexcept` by default, so an exception leaving this one would end the
    // process.
    try {
        logOrDrop(d_logger_p, *d_category_p, d_severity, d_record_p);
    }
    catch (const std::exception &) {
        // A statement never throws: a record that could not be published
        // (no memory for its shared form) is dropped, and went back to the
        // pool.
    }
}

}  // namespace kofl
}  // namespace kvocrashmon
