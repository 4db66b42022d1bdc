#ifndef INCLUDED_EPHM_FILEOBSERVER
#define INCLUDED_EPHM_FILEOBSERVER

// A log observer that writes every record through its formatter into a log
// file whose name comes from a pattern, and starts a new file when the
// rotation time is reached.
//
// Pattern codes, filled from the current UTC time when the file is opened:
// %Y year (4 digits), %M month, %D day, %h hour, %m minute, %s second (2
// digits each), %T "YYYYMMDD_hhmmss", %p the process id; "%%" is dropped;
// '%' before any other character, or at the end, stays as it is.
//
// Rotation runs on the grid R + k * I (R the reference time in local time,
// I the interval): the first record stamped at or after the next grid point
// after the file's time closes the file and opens the pattern's expansion
// for the new time (the same file again when the name did not change),
// then the rotation callback gets the status (0 when the new file opened)
// and the new file's name.
//
// Problems are never logged through the logging system this observer
// serves: they go to standard error, introduced by
// "ERROR: ephm::FileObserver:" or "WARN: ephm::FileObserver:".  A write
// failure, or a rotation whose new file cannot be opened, switches file
// logging off until `enableFileLogging` is called again.
//
// Thread safety: every operation from any thread.  One lock guards the
// file, the formatter and the rotation state (formatting happens under
// it); the rotation callback has its own lock and runs outside the file
// lock.
//
//   ephm::FileObserver file;
//   file.rotateDaily();
//   file.enableFileLogging("/var/log/sorvel/app.%Y%M%D.log");

#include <kivl_observer.h>

#include <kems_fdstreambuf.h>

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace ephm {

class FileObserver : public kivl_Observer {
  public:
    typedef std::function<void(std::ostream &, const kivl_Record &)>
        LogRecordFormatter;
    typedef std::function<void(int status, const std::string &fileName)>
        RotationCallback;

    // No file, no pattern, no rotation; memory from `basicAllocator`.
    explicit FileObserver(kyrma::Allocator *basicAllocator = nullptr);

    // Closes the file.
    ~FileObserver() override;

    // When no file is open: stores `pattern`, opens its expansion for
    // appending and returns 0, or -1 when it cannot be opened (reported on
    // standard error).  Returns 1 and changes nothing when a file is open.
    int enableFileLogging(std::string_view pattern);

    // Flushes and closes the open file, if any; records are dropped until a
    // file is enabled again.
    void disableFileLogging();

    bool isFileLoggingEnabled() const;

    // The name of the file last opened (empty before the first).
    std::string fileName() const;

    // Rotates every `interval` (zero: never) on the grid through
    // `referenceStartTime` (local time).
    void rotateOnTimeInterval(const kemt::DatetimeInterval &interval,
                              const kemt::Datetime         &referenceStartTime);

    // Rotates at every local midnight.
    void rotateDaily();

    // The next rotation time (UTC); meaningful while rotating.
    kemt::Datetime nextRotationTime() const;

    // Replaces the formatter (empty: the default one) under the file lock.
    void setLogFormatFunctor(const LogRecordFormatter &formatter);

    // Replaces the rotation callback under its own lock.
    void setOnFileRotationCallback(const RotationCallback &callback);

    void publish(const kivl_RecordHandle &record,
                 const kivl_Context      &context) override;
    void publish(const kivl_Record &record, const kivl_Context &context) override;

    // The default formatter: a line feed, the timestamp, " pid:tid SEVERITY
    // file:line " (cut to 256 bytes with the line feed), the category, the
    // message, the user fields, each followed by a blank, a line feed.
    void logRecordDefault(std::ostream &stream, const kivl_Record &record);

    // `pattern` expanded for `time` and `processId` (see above).
    static std::string expandPattern(std::string_view      pattern,
                                     const kemt::Datetime &time,
                                     int                   processId);

    // The first grid point R + k * `interval` (R `reference`, local time)
    // strictly after `fileTime` (UTC) shifted to local time, as UTC.
    static kemt::Datetime computeNextRotationTime(
                                       const kemt::Datetime         &reference,
                                       const kemt::DatetimeInterval &interval,
                                       const kemt::Datetime         &fileTime);

  private:
    bool isRotating() const;
    int  openFile(const std::string &name);
    void closeFile();
    bool rotateIfDue(const kivl_Record &record, int *status, std::string *name);
    void write(const kivl_Record &record);

    mutable std::mutex      d_lock;
    kems::FdStreamBuf       d_buffer;
    std::ostream            d_stream;
    std::string             d_pattern;
    std::string             d_fileName;
    kemt::Datetime          d_fileTime;
    LogRecordFormatter      d_formatter;
    kemt::DatetimeInterval  d_interval;
    kemt::Datetime          d_reference;
    kemt::Datetime          d_nextRotation;
    std::mutex              d_callbackLock;
    RotationCallback        d_rotationCallback;
};

}  // namespace ephm

#endif
