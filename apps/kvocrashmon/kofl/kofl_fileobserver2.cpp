/*
 * Appends published records to a log file and starts a new file when a record's timestamp reaches
 * the next rotation instant. enableFileLogging expands the pattern, dates the file and opens it;
 * publish then rotates if due, runs the formatter on a stream over the file buffer and checks the
 * stream's state. Whether that buffer is open is the on/off state: after a failed open or write,
 * later records are dropped until logging is enabled again. Rotation needs no timer, since the
 * instant is compared only when a record arrives.
 */
#include <kvocrashmon/kofl/kofl_fileobserver2.h>

#include <kvocrashmon/kems/kems_filesystemutil.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>

#include <kemt_currenttime.h>
#include <kemt_localtimeoffset.h>
#include <kyrs_log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace kvocrashmon {
namespace kofl {
namespace {

typedef std::lock_guard<std::mutex> FileObserverGuard;

// Writes a failure of the observer on the platform default output.
void reportFailure(int severity, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void reportFailure(int severity, int line, const char *format, ...)
{
    char         text[2048];
    std::va_list arguments;
    va_start(arguments, format);
    // Text beyond 2047 characters is cut; vsnprintf still terminates it.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ::kyrs::Log::defaultMessageHandler(severity, __FILE_NAME__, line, text);
}

const char *errorText()
{
    // Reads errno as it stands, so it has to be called before anything else can change it.
    return std::strerror(errno);
}

// "%04d%02d%02d_%02d%02d%02d" of `when`.
std::string compactTime(const kemt::Datetime &when)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", when.year(), when.month(), when.day(),
                  when.hour(), when.minute(), when.second());
    return text;
}

// The datetime text form with milliseconds: 02MAR2024_14:04:05.678.
int printWithMilliseconds(char *buffer, std::size_t size, const kemt::Datetime &when)
{
    static const char *const k_MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Months count from 1, the table from 0.
    return std::snprintf(buffer, size, "%02d%s%04d_%02d:%02d:%02d.%03d", when.day(), k_MONTHS[when.month() - 1],
                         when.year(), when.hour(), when.minute(), when.second(), when.millisecond());
}

bool isZero(const kemt::DatetimeInterval &interval)
{
    return 0 == interval.days() && 0 == interval.microseconds();
}

}  // close unnamed namespace

// The buffer starts without a descriptor, so file logging is off. The stream keeps the buffer's
// address, which is why the buffer is declared before it in the class.
FileObserver2::FileObserver2(kyrma::Allocator *basicAllocator)
: d_fileBuffer(kems::FilesystemUtil::k_INVALID_FD, false, true, true, basicAllocator)
, d_stream(&d_fileBuffer)
, d_formatter(&FileObserver2::formatRecord)
, d_rotationReference(1, 1, 1)
{
}

FileObserver2::~FileObserver2()
{
    d_fileBuffer.release();
}

void FileObserver2::expandPattern(std::string          *result,
                                  std::string_view      pattern,
                                  const kemt::Datetime &utc,
                                  int                   processId)
{
    result->clear();
    char number[32];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A '%' in the last place has no field character after it and is copied like ordinary
        // text.
        if ('%' != pattern[i] || i + 1 == pattern.size()) {
            result->push_back(pattern[i]);
            continue;
        }
        const char field = pattern[++i];
        switch (field) {
          case 'Y': std::snprintf(number, sizeof number, "%04d", utc.year()); break;
          case 'M': std::snprintf(number, sizeof number, "%02d", utc.month()); break;
          case 'D': std::snprintf(number, sizeof number, "%02d", utc.day()); break;
          case 'h': std::snprintf(number, sizeof number, "%02d", utc.hour()); break;
          case 'm': std::snprintf(number, sizeof number, "%02d", utc.minute()); break;
          case 's': std::snprintf(number, sizeof number, "%02d", utc.second()); break;
          case 'T': std::snprintf(number, sizeof number, "%s", compactTime(utc).c_str()); break;
          case 'p': std::snprintf(number, sizeof number, "%d", processId); break;
          // An empty number makes the append below add nothing, so "a%%b" gives "ab".
          case '%': number[0] = '\0'; break;
          default:  // not a field: both characters stay
            result->push_back('%');
            result->push_back(field);
            continue;
        }
        result->append(number);
    }
}

// Measures how far the file's start lies past the reference and adds what is left of the current
// interval. With a daily interval from midnight, a start at 20:00 local time has a remainder of 20
// hours and rotates 4 hours later. The interval must not be zero, as it is a divisor here; the
// callers in this class test that first.
kemt::Datetime FileObserver2::computeNextRotationTime(const kemt::Datetime         &fileTimestamp,
                                                      const kemt::Datetime         &reference,
                                                      const kemt::DatetimeInterval &interval)
{
    // The reference is a local time, so the start is shifted to local time for the difference
    // only. The wait is added to the unshifted start, which keeps the result in UTC.
    const kemt::Datetime fileLocal =
                   fileTimestamp.plusInterval(kemt::LocalTimeOffset::localTimeOffsetInterval(fileTimestamp));
    const std::int64_t sinceReference =
                   (fileLocal.microsecondsSinceEpoch() - reference.microsecondsSinceEpoch()) / 1000;
    const std::int64_t period = interval.totalMilliseconds();
    kemt::Datetime     next   = fileTimestamp;
    // For a daily interval this covers starts less than 2.4 hours from the reference on either
    // side. A file started 5 minutes before it thus lasts a full day instead of 5 minutes.
    if ((sinceReference < 0 ? -sinceReference : sinceReference) < period / 10) {
        next.addInterval(interval);
        return next;
    }
    const std::int64_t remainder = sinceReference % period;
    // The remainder takes the sign of the dividend: 3 hours before the reference gives -3 hours
    // and a wait of 3. A start exactly on an instant gives 0 and waits a whole period.
    next.addMilliseconds(0 <= remainder ? period - remainder : -remainder);
    return next;
}

void FileObserver2::formatRecord(std::ostream &stream, const Record &record)
{
    char header[1092];
    int  length = 1;
    header[0]   = '\n';
    length += printWithMilliseconds(header + 1, sizeof header - 1, record.timestamp());
    // snprintf returns the length it wanted, not what it wrote, so this test keeps the size
    // subtraction below from going negative. An overlong file name is cut at the end of the
    // header; category and message go straight to the stream uncut.
    if (length < int(sizeof header)) {
        std::snprintf(header + length, sizeof header - length, " %d:%llu %s %s:%d ", record.processId(),
                      static_cast<unsigned long long>(record.threadId()),
                      Severity::toAscii(record.severity()), record.fileName(), record.lineNumber());
    }
    stream << header << record.category() << ' ' << record.messageText() << ' ';
    for (const UserFieldValue &field : record.userFields()) {
        if (!stream.bad()) {
            field.print(stream);
        }
        stream << ' ';
    }
    stream << '\n';
    // Flushing pushes the record out now, so publish sees a write failure in the stream state
    // right after this record.
    stream.flush();
}

void FileObserver2::makeFileName()
{
    // One clock reading serves both the start time and the name, so the two cannot disagree across
    // a second or midnight.
    d_logFileTimestamp = kemt::CurrentTime::utc();
    expandPattern(&d_logFileName, d_pattern, d_logFileTimestamp, int(::getpid()));
}

int FileObserver2::openLogFile(const std::string &path)
{
    // Asked before the open, because opening creates a missing file.
    const bool existed = kems::FilesystemUtil::exists(path);
    const int  fd      = kems::FilesystemUtil::open(path);
    if (kems::FilesystemUtil::k_INVALID_FD == fd) {
        reportFailure(::kyrs::LogSeverity::e_ERROR, __LINE__,
                      "Cannot open log file %s: %s. File logging will be disabled!", path.c_str(), errorText());
        return -1;
    }
    if (0 != d_fileBuffer.reset(fd, true, true, true)) {
        reportFailure(::kyrs::LogSeverity::e_WARN, __LINE__,
                      "Cannot close previous log file %s: %s. File logging will be disabled!", path.c_str(),
                      errorText());
        ::close(fd);
        return -1;
    }
    if (existed) {
        // Without this seek, writing would begin at the front of the old content.
        d_fileBuffer.pubseekoff(0, std::ios_base::end, std::ios_base::out);
    }
    // Error bits left by an earlier failed write would make the stream discard everything sent to
    // the newly opened file.
    d_stream.clear();
    return 0;
}

void FileObserver2::rotate()
{
    if (0 != d_fileBuffer.release()) {
        reportFailure(::kyrs::LogSeverity::e_WARN, __LINE__, "Unable to close old log file: %s.",
                      d_logFileName.c_str());
    }
    // Saved before makeFileName overwrites it; a file in the way is renamed with this old start
    // time.
    const kemt::Datetime oldTimestamp = d_logFileTimestamp;
    makeFileName();
    // True when the expanded name has not changed since the last file, for example with a pattern
    // without time fields.
    if (kems::FilesystemUtil::exists(d_logFileName)) {
        const std::string moved = d_logFileName + "." + compactTime(oldTimestamp);
        // A failed move is only reported: openLogFile then finds the file still there and appends.
        if (0 != std::rename(d_logFileName.c_str(), moved.c_str())) {
            reportFailure(::kyrs::LogSeverity::e_WARN, __LINE__, "Cannot rename %s to %s: %s.",
                          d_logFileName.c_str(), moved.c_str(), errorText());
        }
    }
    if (!isZero(d_rotationInterval)) {
        d_nextRotation = computeNextRotationTime(d_logFileTimestamp, d_rotationReference, d_rotationInterval);
    }
    if (0 != openLogFile(d_logFileName)) {
        reportFailure(::kyrs::LogSeverity::e_ERROR, __LINE__,
                      "Cannot open new log file: %s. File logging will be disabled!", d_logFileName.c_str());
    }
}

int FileObserver2::enableFileLogging(const char *pattern)
{
    FileObserverGuard guard(d_mutex);
    if (d_fileBuffer.isOpened()) {
        return 1;
    }
    d_pattern = pattern ? pattern : "";
    makeFileName();
    kemt::Datetime modified;
    if (0 == kems::FilesystemUtil::lastWriteTime(&modified, d_logFileName)) {
        // An existing file keeps its place in the schedule across restarts. If it was last written
        // yesterday and rotation is daily at midnight, the instant has already passed and the
        // first record rotates.
        d_logFileTimestamp = modified;
    }
    if (!isZero(d_rotationInterval)) {
        d_nextRotation = computeNextRotationTime(d_logFileTimestamp, d_rotationReference, d_rotationInterval);
    }
    return openLogFile(d_logFileName);
}

void FileObserver2::setRotationInterval(const kemt::DatetimeInterval &interval, const kemt::Datetime &reference)
{
    FileObserverGuard guard(d_mutex);
    d_rotationInterval  = interval;
    d_rotationReference = reference;
    // Counted from the file's start, not from now, so a shorter interval can make rotation due
    // with the next record. While no file is open nothing is computed; enableFileLogging does it
    // later.
    if (d_fileBuffer.isOpened() && !isZero(interval)) {
        d_nextRotation = computeNextRotationTime(d_logFileTimestamp, reference, interval);
    }
}

void FileObserver2::setRecordFormatter(const RecordFormatter &formatter)
{
    FileObserverGuard guard(d_mutex);
    // An empty function restores the default format, since calling an empty std::function would
    // throw.
    d_formatter = formatter ? formatter : RecordFormatter(&FileObserver2::formatRecord);
}

void FileObserver2::publish(const std::shared_ptr<const Record> &record, const Context &context)
{
    // The pointer must not be null. No lock is taken here, because the other form locks the same
    // non-recursive mutex.
    publish(*record, context);
}

void FileObserver2::publish(const Record &record, const Context &)
{
    FileObserverGuard guard(d_mutex);
    // The record's own timestamp decides, not the clock; a late record with an older time goes to
    // the current file.
    if (d_fileBuffer.isOpened() && !isZero(d_rotationInterval) && d_nextRotation <= record.timestamp()) {
        rotate();
    }
    // Tested after the rotation too, as that may have failed to open the new file.
    if (!d_fileBuffer.isOpened()) {
        return;
    }
    d_formatter(d_stream, record);
    if (d_stream.fail()) {
        // Reported before the release, which could change errno.
        reportFailure(::kyrs::LogSeverity::e_ERROR, __LINE__, "Error on file stream for %s: %s.",
                      d_logFileName.c_str(), errorText());
        d_fileBuffer.release();
    }
}

void FileObserver2::releaseRecords()
{
}

bool FileObserver2::isFileLoggingEnabled() const
{
    FileObserverGuard guard(d_mutex);
    return d_fileBuffer.isOpened();
}

std::string FileObserver2::logFileName() const
{
    FileObserverGuard guard(d_mutex);
    // The returned copy is made while the guard still holds the mutex.
    return d_logFileName;
}

kemt::Datetime FileObserver2::logFileTimestamp() const
{
    FileObserverGuard guard(d_mutex);
    return d_logFileTimestamp;
}

kemt::Datetime FileObserver2::nextRotationTime() const
{
    FileObserverGuard guard(d_mutex);
    return d_nextRotation;
}

}  // namespace kofl
}  // namespace kvocrashmon
