/*
 * Takes a record through its life: out of a pool, filled by the caller, stamped in logMessage,
 * wrapped in a handle, then buffered, published or dumped according to four levels, and back into
 * the pool when its handles are gone. Records reach the observer through publishToObserver, whose
 * counter pairs with observerDestroyed so that an observer can disappear while other threads log.
 * Process and thread ids are cached between calls and cleared by a fork handler.
 */
#include <kivl_logger.h>

#include <kivl_category.h>
#include <kivl_context.h>
#include <kivl_recordbuffer.h>

#include <kemt_currenttime.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_threadutil.h>

#include <cstdio>
#include <memory_resource>
#include <new>

#include <pthread.h>
#include <unistd.h>

namespace {

const char k_TRIGGER_BEGIN[] = "--- BEGIN RECORD DUMP CAUSED BY TRIGGER ---";
const char k_TRIGGER_END[]   = "--- END RECORD DUMP CAUSED BY TRIGGER ---";
const char k_TRIGGER_ALL_BEGIN[] =
    "--- BEGIN RECORD DUMP CAUSED BY TRIGGER ALL ---";
const char k_TRIGGER_ALL_END[] =
    "--- END RECORD DUMP CAUSED BY TRIGGER ALL ---";

// Ids are cached: reading them is a system call each.  A forked child
// forgets them (it has a new process id, and its thread a new id).
std::atomic<int>           s_processId(0);
thread_local std::uint32_t t_threadId = 0;

// Runs in the child on the thread that called fork, the only one the child has, so clearing this
// thread's copy is enough.
void forgetIdsInChild()
{
    s_processId.store(0, std::memory_order_relaxed);
    t_threadId = 0;
}

void registerForkHandler()
{
    // Initialising a function-local static registers the handler once, even when several threads
    // arrive together.
    static const int s_registered =
        ::pthread_atfork(nullptr, nullptr, &forgetIdsInChild);
    (void)s_registered;
}

// Holds a record buffer's sequence for a scope.
class SequenceGuard {
  public:
    explicit SequenceGuard(kivl_RecordBuffer *buffer) : d_buffer_p(buffer)
    {
        d_buffer_p->beginSequence();
    }
    SequenceGuard(const SequenceGuard &) = delete;
    SequenceGuard &operator=(const SequenceGuard &) = delete;
    ~SequenceGuard() { d_buffer_p->endSequence(); }

  private:
    kivl_RecordBuffer *d_buffer_p;
};

}  // close unnamed namespace

// Passes word of the observer's destruction on to the logger, to which it keeps a plain pointer;
// the logger's destructor detaches it first for that reason.
class kivl_Logger::ObserverLink : public kivl_ObserverLink {
  public:
    explicit ObserverLink(kivl_Logger *logger) : d_logger_p(logger) {}

  private:
    void observerDestroyed(kivl_Observer *) override
    {
        d_logger_p->observerDestroyed();
    }

    kivl_Logger *d_logger_p;
};

// Handles carry const records while the pool takes them back as mutable, hence the cast. The plain
// logger pointer means that no handle may outlive the logger.
class kivl_Logger::RecordDeleter {
  public:
    explicit RecordDeleter(kivl_Logger *logger) : d_logger_p(logger) {}
    void operator()(const kivl_Record *record) const
    {
        d_logger_p->releaseRecord(const_cast<kivl_Record *>(record));
    }

  private:
    kivl_Logger *d_logger_p;
};

kivl_Logger::kivl_Logger(
           kivl_Observer     *observer,
           kivl_RecordBuffer *recordBuffer,
           const kivl_LoggerManagerConfiguration::UserFieldsPopulatorCallback
                             &userFieldsPopulator,
           const konm_Schema *userFieldSchema,
           const kivl_LoggerManagerConfiguration::SchemaPopulatorCallback
                             &schemaPopulator,
           const PublishAllCallback &publishAll,
           int                scratchBufferSize,
           int                logOrder,
           int                triggerMarkers,
           kyrma::Allocator  *basicAllocator)
: d_recordPool(kemcc::ObjectPoolFunctors::DefaultCreator(
                   kemcc::ObjectPoolFunctors::DefaultConstruct<kivl_Record>()),
               kemcc::ObjectPoolFunctors::Reset<kivl_Record>(),
               -1,
               kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_observer_p(observer)
, d_numPublishing(0)
, d_observerDestroyed(false)
, d_observerLink_p(nullptr)
, d_recordBuffer_p(recordBuffer)
, d_userFieldsPopulator(userFieldsPopulator)
, d_userFieldSchema_p(userFieldSchema)
, d_schemaPopulator(schemaPopulator)
, d_publishAll(publishAll)
, d_scratchBuffer_p(nullptr)
, d_scratchBufferSize(scratchBufferSize > 0 ? scratchBufferSize : 0)
, d_logOrder(logOrder)
, d_triggerMarkers(triggerMarkers)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_scratchBuffer_p =
        static_cast<char *>(d_allocator_p->allocate(d_scratchBufferSize));
    try {
        // A throw here would skip the destructor, as the logger is not complete yet, so the
        // scratch buffer is freed by hand below.
        d_observerLink_p = ::new (d_allocator_p->allocate(sizeof(ObserverLink)))
            ObserverLink(this);
    }
    catch (...) {
        d_allocator_p->deallocate(d_scratchBuffer_p);
        throw;
    }
    if (observer) {
        kivl_ObserverLink::Guard guard;
        // Attached last: the notification may come as soon as this is done, and it touches members
        // that must be set up by then.
        d_observerLink_p->attach(observer);
    }
}

kivl_Logger::~kivl_Logger()
{
    {
        kivl_ObserverLink::Guard guard;
        // Detaching comes before anything is freed, so that a notification does not reach a logger
        // that is half gone.
        d_observerLink_p->detach();
    }
    d_observerLink_p->~ObserverLink();
    d_allocator_p->deallocate(d_observerLink_p);
    d_allocator_p->deallocate(d_scratchBuffer_p);
}

kivl_Record *kivl_Logger::getRecord(const char *fileName, int lineNumber)
{
    kivl_Record *record = d_recordPool.getObject();
    record->fixedFields().setFileName(fileName ? fileName : "");
    record->fixedFields().setLineNumber(lineNumber);
    return record;
}

void kivl_Logger::releaseRecord(kivl_Record *record)
{
    d_recordPool.releaseObject(record);
}

kivl_RecordHandle kivl_Logger::makeHandle(kivl_Record *record)
{
    return kivl_RecordHandle(record,
                             RecordDeleter(this),
                             std::pmr::polymorphic_allocator<char>(
                                                              d_allocator_p));
}

int kivl_Logger::callerProcessId()
{
    int id = s_processId.load(std::memory_order_relaxed);
    // Zero stands for not read yet. Threads racing here store the same value, so relaxed order is
    // enough. The handler is registered before the id is cached, so a later fork finds it in
    // place.
    if (!id) {
        registerForkHandler();
        id = static_cast<int>(::getpid());
        s_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

std::uint64_t kivl_Logger::callerThreadId()
{
    if (!t_threadId) {
        registerForkHandler();
        t_threadId = kyrmt::ThreadUtil::selfId();
    }
    return t_threadId;
}

kivl_Observer *kivl_Logger::observer() const
{
    return d_observer_p.load();
}

bool kivl_Logger::isObserverDestroyed() const
{
    return d_observerDestroyed.load();
}

// The pointer is cleared before the wait, so calls that start later skip the observer and the
// count can fall to 0. This must not run inside the observer's publish on the same thread, as that
// call's own count would keep it waiting.
void kivl_Logger::observerDestroyed()
{
    d_observer_p.store(nullptr);
    d_observerDestroyed.store(true);
    // Calls already inside the observer finish before it goes.
    while (d_numPublishing.load() != 0) {
        kyrmt::ThreadUtil::yield();
    }
}

void kivl_Logger::releaseObserverRecords(const char *destroyedMessage)
{
    kivl_ObserverLink::Guard guard;
    if (d_observerDestroyed.load()) {
        std::fprintf(stderr, "%s\n", destroyedMessage);
        std::fflush(stderr);
        return;
    }
    if (kivl_Observer *observer = d_observer_p.load()) {
        observer->releaseRecords();
    }
}

void kivl_Logger::publishToObserver(const kivl_RecordHandle &handle,
                                    const kivl_Context      &context)
{
    // Announce the call before reading the pointer, so that an observer
    // being destroyed either is seen as gone or waits for this call.
    d_numPublishing.fetch_add(1);
    // Both sides use sequentially consistent order: this one raises the count and then reads the
    // pointer, observerDestroyed clears the pointer and then reads the count, so at least one sees
    // the other.
    if (kivl_Observer *observer = d_observer_p.load()) {
        try {
            observer->publish(handle, context);
        }
        catch (...) {
            // Without this a throwing observer would leave the count above 0 and observerDestroyed
            // would never return.
            d_numPublishing.fetch_sub(1);
            throw;
        }
    }
    d_numPublishing.fetch_sub(1);
}

kivl_RecordHandle kivl_Logger::makeMarker(const kivl_Record &source,
                                          const char        *text)
{
    const kivl_RecordAttributes &from = source.fixedFields();
    kivl_Record *marker = getRecord(from.fileName().c_str(), from.lineNumber());
    kivl_RecordHandle handle = makeHandle(marker);
    kivl_RecordAttributes &to = marker->fixedFields();
    to.setTimestamp(from.timestamp());
    to.setProcessID(from.processID());
    to.setThreadID(from.threadID());
    to.setCategory(from.category());
    to.setSeverity(from.severity());
    to.setMessage(text);
    to.message();
    return handle;
}

// A level acts when it is at least the severity: with levels {0, 64, 0, 0} and severity 32, only
// 64 >= 32 holds, so the record is published but neither kept nor the cause of a dump. The caller
// gives up the record here.
void kivl_Logger::logMessage(const kivl_Category &category,
                             int                  severity,
                             kivl_Record         *record,
                             const int           *levels)
{
    kivl_RecordAttributes &fields = record->fixedFields();
    fields.setTimestamp(kemt::CurrentTime::utc());
    fields.setCategory(category.categoryName());
    fields.setSeverity(severity);
    fields.setProcessID(callerProcessId());
    fields.setThreadID(callerThreadId());
    fields.message();  // terminated before anyone else reads it

    // The schema populator wins when both are set; the two fill different parts of the record.
    if (d_schemaPopulator) {
        d_schemaPopulator(&record->userFieldValues(), *d_userFieldSchema_p);
    }
    else if (d_userFieldsPopulator) {
        d_userFieldsPopulator(&record->userFields());
    }

    // From here the handle owns the record and lives to the end of the function, so the reference
    // below stays valid even after a dump has emptied the buffer.
    kivl_RecordHandle handle = makeHandle(record);
    const kivl_Record &stamped = *record;

    if (levels[0] >= severity) {
        d_recordBuffer_p->pushBack(handle);
    }
    if (levels[1] >= severity) {
        publishToObserver(handle, kivl_Context());
    }
    const kivl_Context markerContext(kivl_Transmission::e_TRIGGER, 0, 1);
    if (levels[2] >= severity) {
        if (d_triggerMarkers == 1) {
            publishToObserver(makeMarker(stamped, k_TRIGGER_BEGIN),
                              markerContext);
        }
        publish(kivl_Transmission::e_TRIGGER);
        if (d_triggerMarkers == 1) {
            publishToObserver(makeMarker(stamped, k_TRIGGER_END),
                              markerContext);
        }
    }
    if (levels[3] >= severity) {
        if (d_triggerMarkers == 1) {
            publishToObserver(makeMarker(stamped, k_TRIGGER_ALL_BEGIN),
                              markerContext);
        }
        if (d_publishAll) {
            d_publishAll(kivl_Transmission::e_TRIGGER_ALL);
        }
        if (d_triggerMarkers == 1) {
            publishToObserver(makeMarker(stamped, k_TRIGGER_ALL_END),
                              markerContext);
        }
    }
}

void kivl_Logger::publish(kivl_Transmission::Cause cause)
{
    SequenceGuard guard(d_recordBuffer_p);
    const int n = d_recordBuffer_p->length();
    const bool mostRecentFirst = n == 1 || d_logOrder == 1;
    // The count is taken once, so records logged by the observer during the dump cannot prolong
    // it. With three records and log order 0 the contexts carry index 0, 1 and 2 with count 3,
    // while records leave from the front.
    for (int i = 0; i < n && d_recordBuffer_p->length() > 0; ++i) {
        // A copy: the observer may log, which changes the buffer.
        kivl_RecordHandle handle = mostRecentFirst ? d_recordBuffer_p->back()
                                                   : d_recordBuffer_p->front();
        publishToObserver(handle, kivl_Context(cause, i, n));
        // Removal follows publication, so if the observer throws, the record is still in the
        // buffer.
        if (mostRecentFirst) {
            d_recordBuffer_p->popBack();
        }
        else {
            d_recordBuffer_p->popFront();
        }
    }
}
