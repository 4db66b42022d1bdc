#ifndef INCLUDED_KVOCRASHMON_KOFL_FILEOBSERVER2
#define INCLUDED_KVOCRASHMON_KOFL_FILEOBSERVER2

// The observer that writes published log records as text into a log file
// whose name comes from a pattern filled from the current UTC time: "%Y"
// year (4 digits), "%M" month, "%D" day, "%h" hour, "%m" minute, "%s"
// second (2 digits each), "%T" all of them as YYYYMMDD_hhmmss, "%p" the
// process id; "%%" is dropped whole, "%" before any other character stays
// with it, and a last "%" stays.  The file is opened for appending (never
// truncated) and, with a rotation interval, a new file is started with the
// first record at or after each rotation instant: the reference time
// (local time) plus whole intervals.  A file of the new name that exists
// already is first moved to that name followed by "." and the old file's
// start time (UTC) as YYYYMMDD_hhmmss; when that move fails the new file
// appends to it.  File logging is on from a successful
// `enableFileLogging` until a failure (open, rotation, a write error)
// turns it off.
//
// The observer reports its own failures on the low-level log's platform
// default output (standard error), never through the logger manager, so a
// broken log file never feeds back into itself.  Records are written by
// the record formatter, by default: a newline, the timestamp with three
// fraction digits, " <pid>:<tid> <SEVERITY> <file>:<line> ", the category,
// a blank, the message, a blank, each user field and a blank, a newline.
//
// Thread safety: one mutex serialises every operation and every record, so
// lines never mix; the formatter runs under it and must not log.
//
//   kvocrashmon::kofl::FileObserver2 observer;
//   observer.setRotationInterval(kemt::DatetimeInterval(1), kemt::Datetime(1, 1, 1));
//   observer.enableFileLogging("/var/log/app/kvocrashmon.%Y%M%D.log");

#include <kvocrashmon/kofl/kofl_observer.h>

#include <kems_fdstreambuf.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace kvocrashmon {
namespace kofl {

class FileObserver2 : public Observer {
  public:
    typedef std::function<void(std::ostream &, const Record &)> RecordFormatter;

    explicit FileObserver2(kyrma::Allocator *basicAllocator = nullptr);
    FileObserver2(const FileObserver2 &) = delete;
    FileObserver2 &operator=(const FileObserver2 &) = delete;

    // Closes the file, if open.
    ~FileObserver2() override;

    // Starts file logging on the file `pattern` names now: 0 when the file
    // is open, -1 when it cannot be (reported), 1 when file logging is on
    // already (nothing changes).  An existing file is appended to, and its
    // last-modification time stands for its start time.
    int enableFileLogging(const char *pattern);

    // Rotates every `interval` (zero: never) from `reference`, a local
    // time.
    void setRotationInterval(const kemt::DatetimeInterval &interval, const kemt::Datetime &reference);

    // Replaces the record formatter.
    void setRecordFormatter(const RecordFormatter &formatter);

    // Writes `*record` (through the by-reference form).
    void publish(const std::shared_ptr<const Record> &record, const Context &context) override;

    // Rotates first when `record` is at or past the rotation instant, then
    // writes it to the current file.
    void publish(const Record &record, const Context &context) override;

    // Keeps no records: nothing to do.
    void releaseRecords() override;

    bool isFileLoggingEnabled() const;
    std::string logFileName() const;
    kemt::Datetime logFileTimestamp() const;
    kemt::Datetime nextRotationTime() const;

    // The file name `pattern` gives at `utc` in process `processId`.
    static void expandPattern(std::string     *result,
                              std::string_view pattern,
                              const kemt::Datetime &utc,
                              int              processId);

    // The first rotation instant after the file started at `fileTimestamp`
    // (UTC): the next reference-plus-intervals instant in local time, or
    // one interval after the start when the start lies within a tenth of an
    // interval of the reference.
    static kemt::Datetime computeNextRotationTime(const kemt::Datetime         &fileTimestamp,
                                                  const kemt::Datetime         &reference,
                                                  const kemt::DatetimeInterval &interval);

    // The default record format (see the class comment).
    static void formatRecord(std::ostream &stream, const Record &record);

  private:
    // Under the mutex.
    void makeFileName();
    int  openLogFile(const std::string &path);
    void rotate();

    mutable std::mutex       d_mutex;
    ::kems::FdStreamBuf      d_fileBuffer;
    std::ostream             d_stream;
    std::string              d_pattern;
    std::string              d_logFileName;
    kemt::Datetime           d_logFileTimestamp;
    RecordFormatter          d_formatter;
    kemt::Datetime           d_rotationReference;
    kemt::DatetimeInterval   d_rotationInterval;
    kemt::Datetime           d_nextRotation;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
