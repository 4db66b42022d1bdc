/*
 * Borrows a record for one log statement, points a stream at its message, and hands it on for
 * logging on destruction.
 */
#include <kivl_logstream.h>

#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_record.h>

kivl_LogStream::kivl_LogStream(const kivl_Category *category,
                               const char          *fileName,
                               int                  lineNumber,
                               int                  severity)
: d_category_p(category)
, d_record_p(nullptr)
, d_severity(severity)
, d_stream(nullptr)
{
    // Passing the address lets getRecord change the category that the destructor logs under.
    d_record_p = kivl_Log::getRecord(&d_category_p,
                                     kivl_LoggerManager::singleton(),
                                     fileName, lineNumber);
    // Built without a buffer, the stream starts with badbit set; rdbuf clears it.
    d_stream.rdbuf(&d_record_p->fixedFields().messageStreamBuf());
}

kivl_LogStream::~kivl_LogStream()
{
    d_stream.flush();
    kivl_Log::logMessage(d_category_p, d_severity, d_record_p);
}
