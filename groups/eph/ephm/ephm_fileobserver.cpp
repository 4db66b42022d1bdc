/*
 * Appends formatted log records to a file whose name is expanded from a pattern, and replaces that
 * file when a record's timestamp reaches the next rotation time. Publishing takes the file lock,
 * rotates if due and then formats into a stream over the file's buffer; the rotation callback runs
 * afterwards under a second lock. Whether the buffer is open is the on/off switch for logging, and
 * a failed open or write leaves it closed. The private helpers take no lock, so their callers must
 * hold the file lock.
 */
#include <ephm_fileobserver.h>

#include <kivl_logger.h>
#include <kivl_record.h>
#include <kivl_severity.h>

#include <kems_filesystemutil.h>

#include <kemt_currenttime.h>
#include <kemt_localtimeoffset.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace ephm {
namespace {

const char k_ERROR[] = "ERROR: ephm::FileObserver:";
const char k_WARN[]  = "WARN: ephm::FileObserver:";

const std::int64_t k_MS_PER_DAY = 86400000;

// `width` is a minimum, not a limit: 5 at width 2 gives "05". snprintf returns the length it
// wanted to write, so the append is right only below 16 characters; the widths used here, 2 and 4,
// keep any int within that.
void appendNumber(std::string *out, int value, int width)
{
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    out->append(buffer, n);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

}  // close unnamed namespace

FileObserver::FileObserver(kyrma::Allocator *basicAllocator)
: d_buffer(kems::FilesystemUtil::k_INVALID_FD, true, true, true,
           basicAllocator)
, d_stream(&d_buffer)
, d_formatter([this](std::ostream &s, const kivl_Record &r) {
    logRecordDefault(s, r);
})
{
}

FileObserver::~FileObserver()
{
    // Records published by other threads must not reach a half-destroyed
    // observer.
    detachFromHolders();
    std::lock_guard<std::mutex> lock(d_lock);
    closeFile();
}

// ---- Names and times

std::string FileObserver::expandPattern(std::string_view      pattern,
                                        const kemt::Datetime &time,
                                        int                   processId)
{
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 == pattern.size()) {
            out.push_back('%');
            break;
        }
        const char code = pattern[++i];
        switch (code) {
          case 'Y': appendNumber(&out, time.year(), 4);   break;
          case 'M': appendNumber(&out, time.month(), 2);  break;
          case 'D': appendNumber(&out, time.day(), 2);    break;
          case 'h': appendNumber(&out, time.hour(), 2);   break;
          case 'm': appendNumber(&out, time.minute(), 2); break;
          case 's': appendNumber(&out, time.second(), 2); break;
          case 'T': {
            appendNumber(&out, time.year(), 4);
            appendNumber(&out, time.month(), 2);
            appendNumber(&out, time.day(), 2);
            out.push_back('_');
            appendNumber(&out, time.hour(), 2);
            appendNumber(&out, time.minute(), 2);
            appendNumber(&out, time.second(), 2);
          } break;
          case 'p': out += std::to_string(processId); break;
          case '%': break;  // both characters dropped
          default:
            out.push_back('%');
            out.push_back(code);
        }
    }
    return out;
}

kemt::Datetime FileObserver::computeNextRotationTime(
                                       const kemt::Datetime         &reference,
                                       const kemt::DatetimeInterval &interval,
                                       const kemt::Datetime         &fileTime)
{
    const kemt::DatetimeInterval offset =
                      kemt::LocalTimeOffset::localTimeOffsetInterval(fileTime);
    kemt::Datetime local = fileTime;
    local += offset;
    // Needs 64 bits: from a reference in year 1 to 2026 there are about 740,000 days, some 6.4e13
    // milliseconds.
    const std::int64_t e =
        std::int64_t(local.serialDate() - reference.serialDate()) * k_MS_PER_DAY
        + (local.microsecondsOfDay() - reference.microsecondsOfDay()) / 1000;
    const std::int64_t n = interval.totalMilliseconds();
    // `%` keeps the sign of `e`. On a daily grid a file time of 13:30 gives r = 48,600,000, so
    // 37,800,000 ms (10.5 hours) remain; exactly on a grid point r is 0 and a full interval
    // remains. For a file time before the reference, -r is the distance up to the next grid point.
    const std::int64_t r = e % n;
    const std::int64_t remaining = r < 0 ? -r : n - r;
    kemt::Datetime next = fileTime;
    next.addMilliseconds(remaining);
    kemt::Datetime nextLocal = next;
    nextLocal += offset;
    if (nextLocal == reference) {
        next += interval;
    }
    return next;
}

// ---- File handling (under d_lock)

bool FileObserver::isRotating() const
{
    // Any interval under one second counts as no rotation, which also keeps a zero divisor out of
    // `computeNextRotationTime`.
    return d_interval.totalMilliseconds() >= 1000;
}

int FileObserver::openFile(const std::string &name)
{
    // Readable as well as appended to, and rw-r--r-- whatever the umask
    // of the moment allows others to read.
    kems::FilesystemUtil::FileDescriptor fd;
    do {
        fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC,
                    0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        std::fprintf(stderr,
                     "%s Cannot open log file %s: %s.  File logging will be "
                     "disabled!\n",
                     k_ERROR, name.c_str(), errorText(error).c_str());
        return -1;
    }
    // On failure the buffer has not taken over `fd`, so it is closed by hand, and the buffer is
    // released so that `isOpened` shows logging as off.
    if (0 != d_buffer.reset(fd, true, true, true)) {
        const int error = errno;
        std::fprintf(stderr,
                     "%s Cannot close previous log file %s: %s.  File logging "
                     "will be disabled!\n",
                     k_WARN, name.c_str(), errorText(error).c_str());
        kems::FilesystemUtil::close(fd);
        d_buffer.release();
        return -1;
    }
    // A past write failure leaves its error bits in the stream; uncleared, they would make `write`
    // close the new file at its first record.
    d_stream.clear();
    return 0;
}

void FileObserver::closeFile()
{
    if (d_buffer.isOpened()) {
        d_buffer.release();
    }
}

// ---- Operations

int FileObserver::enableFileLogging(std::string_view pattern)
{
    std::lock_guard<std::mutex> lock(d_lock);
    if (d_buffer.isOpened()) {
        return 1;
    }
    d_pattern.assign(pattern);
    d_fileTime = kemt::CurrentTime::utc();
    d_fileName = expandPattern(d_pattern, d_fileTime,
                               kivl_Logger::callerProcessId());
    // This has to precede `openFile`, which creates the file. If the modification time cannot be
    // read, the current time stays in use.
    if (kems::FilesystemUtil::exists(d_fileName)) {
        // An existing file's day began when it was last written.
        kemt::Datetime modified;
        if (0 == kems::FilesystemUtil::getLastModificationTime(&modified,
                                                               d_fileName)) {
            d_fileTime = modified;
        }
    }
    // The result may already lie in the past: a file last written on 3 March at 08:00 gives 4
    // March 00:00 on a daily UTC grid, so a record of 5 March rotates at once.
    if (isRotating()) {
        d_nextRotation = computeNextRotationTime(d_reference, d_interval,
                                                 d_fileTime);
    }
    return openFile(d_fileName);
}

void FileObserver::disableFileLogging()
{
    std::lock_guard<std::mutex> lock(d_lock);
    closeFile();
}

bool FileObserver::isFileLoggingEnabled() const
{
    std::lock_guard<std::mutex> lock(d_lock);
    return d_buffer.isOpened();
}

std::string FileObserver::fileName() const
{
    std::lock_guard<std::mutex> lock(d_lock);
    return d_fileName;
}

void FileObserver::rotateOnTimeInterval(
                                const kemt::DatetimeInterval &interval,
                                const kemt::Datetime         &referenceStartTime)
{
    std::lock_guard<std::mutex> lock(d_lock);
    d_interval  = interval;
    d_reference = referenceStartTime;
    // With no file open the settings are only stored; `enableFileLogging` computes the rotation
    // time later.
    if (d_buffer.isOpened() && isRotating()) {
        d_nextRotation = computeNextRotationTime(d_reference, d_interval,
                                                 d_fileTime);
    }
}

void FileObserver::rotateDaily()
{
    rotateOnTimeInterval(kemt::DatetimeInterval(1), kemt::Datetime(1, 1, 1));
}

kemt::Datetime FileObserver::nextRotationTime() const
{
    std::lock_guard<std::mutex> lock(d_lock);
    return d_nextRotation;
}

// The formatter runs while `publish` holds `d_lock`, which is not recursive, so it must not call a
// locking method such as `fileName`. `logRecordDefault` takes no lock and may be called from it.
void FileObserver::setLogFormatFunctor(const LogRecordFormatter &formatter)
{
    std::lock_guard<std::mutex> lock(d_lock);
    if (formatter) {
        d_formatter = formatter;
    }
    else {
        d_formatter = [this](std::ostream &s, const kivl_Record &r) {
            logRecordDefault(s, r);
        };
    }
}

// The callback runs under `d_callbackLock` and so must not call this method; `fileName`, which
// takes only `d_lock`, is open to it.
void FileObserver::setOnFileRotationCallback(const RotationCallback &callback)
{
    std::lock_guard<std::mutex> lock(d_callbackLock);
    d_rotationCallback = callback;
}

// Leaves both outputs untouched when it returns false. The record's timestamp decides whether
// rotation is due, but the new name and next rotation time come from the clock, so a gap of
// several intervals causes one rotation, not one per grid point.
bool FileObserver::rotateIfDue(const kivl_Record &record,
                               int               *status,
                               std::string       *name)
{
    if (!d_buffer.isOpened() || !isRotating()
        || record.fixedFields().timestamp() < d_nextRotation) {
        return false;
    }
    const std::string oldName = d_fileName;
    if (0 != d_buffer.release()) {
        std::fprintf(stderr, "%s Unable to close old log file: %s\n", k_WARN,
                     oldName.c_str());
    }
    d_fileTime = kemt::CurrentTime::utc();
    d_fileName = expandPattern(d_pattern, d_fileTime,
                               kivl_Logger::callerProcessId());
    d_nextRotation = computeNextRotationTime(d_reference, d_interval,
                                             d_fileTime);
    *status = openFile(d_fileName);
    // No early return on failure: the callback still gets the status, and `write` finds no open
    // file and drops the record.
    if (*status != 0) {
        std::fprintf(stderr, "%s Cannot open new log file: %s\n", k_ERROR,
                     d_fileName.c_str());
    }
    *name = d_fileName;
    return true;
}

void FileObserver::write(const kivl_Record &record)
{
    if (!d_buffer.isOpened()) {
        return;
    }
    d_formatter(d_stream, record);
    // The stream is buffered, so an error appears once data is really written out; the default
    // formatter flushes each record, which ties the failure to that record.
    if (d_stream.fail()) {
        const int error = errno;
        std::fprintf(stderr, "%s Error on file stream for %s: %s\n", k_ERROR,
                     d_fileName.c_str(), errorText(error).c_str());
        closeFile();
    }
}

void FileObserver::publish(const kivl_RecordHandle &record,
                           const kivl_Context      &context)
{
    publish(*record, context);
}

void FileObserver::publish(const kivl_Record &record, const kivl_Context &)
{
    // Filled under the lock, so the callback gets the outcome of this rotation even if another
    // thread rotates again before it runs.
    int         status = 0;
    std::string rotated;
    bool        didRotate;
    {
        std::lock_guard<std::mutex> lock(d_lock);
        // Rotating first, under the same lock, puts the record that triggers the rotation into the
        // new file.
        didRotate = rotateIfDue(record, &status, &rotated);
        write(record);
    }
    if (didRotate) {
        // Outside the file lock: the callback may prune files for a while.
        std::lock_guard<std::mutex> lock(d_callbackLock);
        if (d_rotationCallback) {
            d_rotationCallback(status, rotated);
        }
    }
}

void FileObserver::logRecordDefault(std::ostream      &stream,
                                    const kivl_Record &record)
{
    const kivl_RecordAttributes &f = record.fixedFields();
    char buffer[256];
    buffer[0] = '\n';
    f.timestamp().printToBuffer(buffer + 1, sizeof buffer - 1);
    const std::size_t used = std::strlen(buffer);
    // A very long file name can push the line number and the closing blank out of the buffer.
    // Category, message and user fields go straight to the stream and are not cut.
    std::snprintf(buffer + used, sizeof buffer - used, " %d:%llu %s %s:%d ",
                  f.processID(),
                  static_cast<unsigned long long>(f.threadID()),
                  kivl_Severity::toAscii(f.severity()), f.fileName().c_str(),
                  f.lineNumber());
    std::string_view message = f.messageRef();
    // A terminating zero counted in the message length would otherwise appear as a NUL byte in the
    // log.
    if (!message.empty() && message.back() == '\0') {
        message.remove_suffix(1);
    }
    stream << buffer << f.category() << ' ' << message << ' ';
    const kivl_UserFields &fields = record.userFields();
    for (int i = 0; i < fields.length(); ++i) {
        kivl_Record::printUserField(stream, fields.fieldRef(i)) << ' ';
    }
    stream << '\n' << std::flush;
}

}  // namespace ephm
