#ifndef INCLUDED_KIVL_LOGSTREAM
#define INCLUDED_KIVL_LOGSTREAM

// The stream form of a log statement: text is streamed straight into the
// record's message, and the statement hands the record to the logging core
// when it goes out of scope.  With no category (no logger manager, or the
// call site not linked) the record is written as the fallback line on
// standard error.  Include this header (not only kivl_log.h) to use the
// KIVL_LOG_<SEVERITY> stream macros:
//
//   KIVL_LOG_SET_CATEGORY("ZU3I.ENGINE");
//   KIVL_LOG_ERROR << "context " << id << " lost its isolate";
//   KIVL_LOG_DEBUG << "heap " << bytes;            // one comparison when off
//
// Thread safety: any thread; a statement belongs to the thread that made it
// and takes no lock of its own.

#include <kivl_log.h>

#include <ostream>

class kivl_Category;
class kivl_Record;

class kivl_LogStream {
  public:
    // A statement of `category` (may be null) at `severity` from
    // `fileName`:`lineNumber`, with a record from the default logger (a
    // fallback record when `category` is null or no manager exists).
    kivl_LogStream(const kivl_Category *category,
                   const char          *fileName,
                   int                  lineNumber,
                   int                  severity);
    kivl_LogStream(const kivl_LogStream &) = delete;
    kivl_LogStream &operator=(const kivl_LogStream &) = delete;

    // Logs the record (kivl_Log::logMessage).
    ~kivl_LogStream();

    // The stream that writes into the record's message.
    std::ostream &stream() { return d_stream; }

    kivl_Record *record() const { return d_record_p; }
    const kivl_Category *category() const { return d_category_p; }
    int severity() const { return d_severity; }

  private:
    const kivl_Category *d_category_p;
    kivl_Record         *d_record_p;
    int                  d_severity;
    std::ostream         d_stream;
};

// The stream statement at `SEVERITY` of the category set by
// KIVL_LOG_SET_CATEGORY in scope; the statement's text follows with <<.
// A single statement: safe as the body of an unbraced if or loop.
#define KIVL_LOG_STREAM(SEVERITY)                                            \
    for (bool kivl_logOnce = kivl_Log::isCallSiteEnabled(                    \
             &KIVL_LOG_HOLDER, KIVL_LOG_NAME, (SEVERITY));                   \
         kivl_logOnce; kivl_logOnce = false)                                 \
        kivl_LogStream(KIVL_LOG_HOLDER.category(), __FILE_NAME__,            \
                       __LINE__, (SEVERITY)).stream()

#define KIVL_LOG_FATAL KIVL_LOG_STREAM(kivl_Severity::e_FATAL)
#define KIVL_LOG_ERROR KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
#define KIVL_LOG_WARN  KIVL_LOG_STREAM(kivl_Severity::e_WARN)
#define KIVL_LOG_INFO  KIVL_LOG_STREAM(kivl_Severity::e_INFO)
#define KIVL_LOG_DEBUG KIVL_LOG_STREAM(kivl_Severity::e_DEBUG)
#define KIVL_LOG_TRACE KIVL_LOG_STREAM(kivl_Severity::e_TRACE)

#endif
