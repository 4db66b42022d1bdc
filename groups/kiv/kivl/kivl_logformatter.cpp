/*
 * Chooses a text buffer and its mutex when a statement is built, keeps the mutex locked while the
 * caller writes text, and on destruction moves the text into a record and passes that to kivl_Log.
 * The choice is made once, in the constructor, so the destructor works on the same pointers even
 * if the singleton changes meanwhile.
 */
#include <kivl_logformatter.h>

#include <kivl_log.h>
#include <kivl_logger.h>
#include <kivl_loggermanager.h>
#include <kivl_record.h>

#include <kyrmt_mutex.h>

namespace {

const int k_FALLBACK_BUFFER_SIZE = 8192;

// The buffer of formatted statements made while no manager exists.
struct FallbackBuffer {
    kyrmt::Mutex d_mutex;
    char         d_buffer[k_FALLBACK_BUFFER_SIZE];
};

FallbackBuffer &fallbackBuffer()
{
    // Never destroyed: statements may run during static destruction.
    static FallbackBuffer *s_buffer_p = new FallbackBuffer;
    return *s_buffer_p;
}

}  // close unnamed namespace

kivl_LogFormatter::kivl_LogFormatter(const kivl_Category *category,
                                     const char          *fileName,
                                     int                  lineNumber,
                                     int                  severity)
: d_category_p(category)
, d_record_p(nullptr)
, d_severity(severity)
, d_bufferSize(0)
, d_mutex_p(nullptr)
, d_buffer_p(nullptr)
{
    kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    if (manager) {
        kivl_Logger &logger = manager->getLogger();
        d_buffer_p   = logger.scratchBuffer();
        d_bufferSize = logger.scratchBufferSize();
        d_mutex_p    = &logger.scratchMutex();
    }
    else {
        FallbackBuffer &fallback = fallbackBuffer();
        d_buffer_p   = fallback.d_buffer;
        d_bufferSize = k_FALLBACK_BUFFER_SIZE;
        d_mutex_p    = &fallback.d_mutex;
    }
    // The category goes in by address, so the call may replace it; the destructor logs with
    // whatever is left there.
    d_record_p = kivl_Log::getRecord(&d_category_p, manager, fileName,
                                     lineNumber);
    d_mutex_p->lock();
    if (d_bufferSize > 0) {
        d_buffer_p[0] = '\0';
    }
}

kivl_LogFormatter::~kivl_LogFormatter()
{
    if (d_bufferSize > 0) {
        d_buffer_p[d_bufferSize - 1] = '\0';
        d_record_p->fixedFields().setMessage(d_buffer_p);
    }
    // The message has to be set before this, since the next holder overwrites the buffer. Logging
    // after it lets an observer make a formatted statement on this thread without blocking on
    // itself.
    d_mutex_p->unlock();
    kivl_Log::logMessage(d_category_p, d_severity, d_record_p);
}
