#ifndef INCLUDED_KIVL_LOGFORMATTER
#define INCLUDED_KIVL_LOGFORMATTER

// The printf form of a log statement: the call site formats its text into
// the statement's buffer (kivl_Log::format) and the statement hands the
// record to the logging core when it goes out of scope.  The buffer is the
// default logger's scratch buffer while a logger manager exists, else a
// process-wide 8192-byte buffer; either way its mutex is held for the life
// of the statement, so formatted statements are serialised.  With no
// category (no manager, or the call site not linked) the record is written
// as the fallback line on standard error.  Text that does not fit is cut at
// the buffer's size - 1 characters.
//
// Normally used through the KIVL_LOGF_* macros of kivl_log.h.
//
// Thread safety: any thread; statements on different threads wait for the
// buffer's mutex in turn.
//
//   kivl_LogFormatter statement(holder.category(), __FILE_NAME__, __LINE__,
//                               kivl_Severity::e_ERROR);
//   kivl_Log::format(statement.buffer(), statement.bufferSize(), "x=%d", x);

namespace kyrmt { class Mutex; }

class kivl_Category;
class kivl_Record;

class kivl_LogFormatter {
  public:
    // A statement of `category` (may be null) at `severity` from
    // `fileName`:`lineNumber`; takes the buffer's mutex and empties the
    // buffer.
    kivl_LogFormatter(const kivl_Category *category,
                      const char          *fileName,
                      int                  lineNumber,
                      int                  severity);
    kivl_LogFormatter(const kivl_LogFormatter &) = delete;
    kivl_LogFormatter &operator=(const kivl_LogFormatter &) = delete;

    // Terminates the buffer in its last byte, makes its text (up to the
    // first NUL) the record's message, releases the mutex and logs the
    // record (kivl_Log::logMessage).
    ~kivl_LogFormatter();

    char *buffer() const { return d_buffer_p; }
    int bufferSize() const { return d_bufferSize; }

    kivl_Record *record() const { return d_record_p; }

  private:
    const kivl_Category *d_category_p;
    kivl_Record         *d_record_p;
    int                  d_severity;
    int                  d_bufferSize;
    kyrmt::Mutex        *d_mutex_p;
    char                *d_buffer_p;
};

#endif
