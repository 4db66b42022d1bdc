#ifndef INCLUDED_KIVL_LOGGER
#define INCLUDED_KIVL_LOGGER

// A logger: it hands out recycled records, and finishes each logged record
// by stamping it, keeping it in the record buffer when the category's record
// level passes, publishing it to the root observer at once when the pass
// level passes, and dumping its buffer (trigger level) or every logger's
// buffer (trigger-all level) into the observer, in that order, so that a
// triggering record that was kept is part of its own dump.  Dumps are
// bracketed by the marker records "--- BEGIN RECORD DUMP CAUSED BY TRIGGER
// ---" / "--- END RECORD DUMP CAUSED BY TRIGGER ---" (and the TRIGGER ALL
// forms) when the configuration asks for them.  It also owns the scratch
// buffer, with its mutex, that formatted log statements write into.
//
// The root observer is not owned.  Should it be destroyed while the logger
// lives, the logger stops calling it (kivl_ObserverLink) and remembers it.
//
// Loggers are made by the logger manager; this system uses its default
// logger only.
//
// Thread safety: `getRecord`, `releaseRecord`, `logMessage` and `publish`
// from any number of threads at once (the pool is lock-free, the buffer
// serialises, a dump holds the buffer's mutex throughout).
//
//   kivl_Record *record = logger.getRecord(__FILE__, __LINE__);
//   record->fixedFields().setMessage("disk full");
//   logger.logMessage(*category, kivl_Severity::e_ERROR, record, levels);

#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kivl_record.h>
#include <kivl_transmission.h>

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>

#include <kyrmt_mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kyrma { class Allocator; }

class kivl_Category;
class kivl_Context;
class kivl_RecordBuffer;
class konm_Schema;

class kivl_Logger {
  public:
    typedef std::function<void(kivl_Transmission::Cause)> PublishAllCallback;

    // A logger publishing to `observer` (may be null) and buffering in
    // `recordBuffer`, both not owned; the populators and the schema (not
    // owned, may be null) fill user fields; `publishAll` dumps every logger;
    // a scratch buffer of `scratchBufferSize` bytes; `logOrder` 1 dumps most
    // recent first, 0 oldest first; `triggerMarkers` 1 adds marker records.
    // Memory from `basicAllocator` (null: the default allocator).
    kivl_Logger(kivl_Observer                     *observer,
                kivl_RecordBuffer                 *recordBuffer,
                const kivl_LoggerManagerConfiguration::UserFieldsPopulatorCallback
                                                  &userFieldsPopulator,
                const konm_Schema                 *userFieldSchema,
                const kivl_LoggerManagerConfiguration::SchemaPopulatorCallback
                                                  &schemaPopulator,
                const PublishAllCallback          &publishAll,
                int                                scratchBufferSize,
                int                                logOrder,
                int                                triggerMarkers,
                kyrma::Allocator                  *basicAllocator = nullptr);
    kivl_Logger(const kivl_Logger &) = delete;
    kivl_Logger &operator=(const kivl_Logger &) = delete;

    // Detaches from the observer and frees the scratch buffer and the
    // records.  Requires: no record of this logger is still in use.
    ~kivl_Logger();

    // A record from the pool with `fileName` and `lineNumber` set; its other
    // fields are as the pool's reset left them.
    kivl_Record *getRecord(const char *fileName, int lineNumber);

    // Gives `record` back to the pool (reset on the way).
    void releaseRecord(kivl_Record *record);

    // Finishes `record` (taken from this logger) for `category` at
    // `severity`, acting on each of the four `levels` (record, pass,
    // trigger, triggerAll, as kivl_Log::checkThresholds copied them).
    void logMessage(const kivl_Category &category,
                    int                  severity,
                    kivl_Record         *record,
                    const int           *levels);

    // Publishes the whole record buffer with `cause` and empties it: most
    // recent first when the log order is 1, else oldest first, each with
    // {cause, index, count}.
    void publish(kivl_Transmission::Cause cause);

    // The scratch buffer of formatted statements and its mutex.
    char *scratchBuffer() const { return d_scratchBuffer_p; }
    int scratchBufferSize() const { return d_scratchBufferSize; }
    kyrmt::Mutex &scratchMutex() const { return d_scratchMutex; }

    kivl_RecordBuffer &recordBuffer() const { return *d_recordBuffer_p; }

    // The calling process's id and the calling thread's id (its kernel
    // thread id), each read once and cached (read again in a forked child).
    static int callerProcessId();
    static std::uint64_t callerThreadId();

    // The root observer, null once it was destroyed (or when none).
    kivl_Observer *observer() const;

    // Whether the root observer was destroyed while this logger used it.
    bool isObserverDestroyed() const;

    // Under the observer link lock: when the observer was destroyed, writes
    // `destroyedMessage` and a newline to standard error; otherwise calls the
    // observer's `releaseRecords` (when there is an observer).
    void releaseObserverRecords(const char *destroyedMessage);

  private:
    class ObserverLink;
    class RecordDeleter;
    typedef kemcc::ObjectPool<kivl_Record,
                              kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<kivl_Record> >
        RecordPool;

    // Wraps `record` in a handle that gives it back to the pool.
    kivl_RecordHandle makeHandle(kivl_Record *record);

    // Publishes to the root observer unless it is gone.
    void publishToObserver(const kivl_RecordHandle &handle,
                           const kivl_Context      &context);

    // A marker record copying the stamp of `source`, with `text`.
    kivl_RecordHandle makeMarker(const kivl_Record &source, const char *text);

    // The root observer has been destroyed: stop calling it.
    void observerDestroyed();

    RecordPool                 d_recordPool;
    std::atomic<kivl_Observer *> d_observer_p;
    std::atomic<int>           d_numPublishing;   // calls into the observer
    std::atomic<bool>          d_observerDestroyed;
    ObserverLink              *d_observerLink_p;
    kivl_RecordBuffer         *d_recordBuffer_p;
    kivl_LoggerManagerConfiguration::UserFieldsPopulatorCallback
                               d_userFieldsPopulator;
    const konm_Schema         *d_userFieldSchema_p;
    kivl_LoggerManagerConfiguration::SchemaPopulatorCallback
                               d_schemaPopulator;
    PublishAllCallback         d_publishAll;
    char                      *d_scratchBuffer_p;
    int                        d_scratchBufferSize;
    mutable kyrmt::Mutex       d_scratchMutex;
    int                        d_logOrder;
    int                        d_triggerMarkers;
    kyrma::Allocator          *d_allocator_p;
};

#endif
