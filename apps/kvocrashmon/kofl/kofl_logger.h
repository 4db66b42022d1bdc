#ifndef INCLUDED_KVOCRASHMON_KOFL_LOGGER
#define INCLUDED_KVOCRASHMON_KOFL_LOGGER

// The object through which log records are made and logged.  It takes
// records from its own pool, stamps them, and by the category's levels
// keeps them in the shared record buffer, publishes them to the root
// observer, dumps the buffer (trigger) or has every logger dump its buffer
// (trigger-all, through the manager's callback).  A dump publishes the
// buffer's records newest first (LIFO) or oldest first (FIFO), between
// "--- BEGIN RECORD DUMP CAUSED BY TRIGGER[ ALL] ---" and the matching END
// marker when markers are on.  Published records travel as shared
// pointers that return the record to this logger's pool when the last one
// goes: observers must drop them before the logger is destroyed.
//
// Thread safety: any thread may get and log records; the pool is lock-free
// except when it grows.  A dump holds the record buffer for its duration.
//
//   kvocrashmon::kofl::Record *record = logger.getRecord(__FILE__, __LINE__);
//   record->setMessage("Starting");
//   logger.logRecord(*category, Severity::e_INFO, record, category->thresholdLevels());

#include <kvocrashmon/kofl/kofl_loggermanagerconfiguration.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_transmission.h>

#include <kemcc_objectpool.h>
#include <kemma_concurrentpool.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kvocrashmon {
namespace kofl {

class Category;
class Observer;
class RecordBuffer;
class ThresholdLevels;

class Logger {
  public:
    typedef std::function<void(Transmission::Cause)> PublishAllCallback;

    // A logger publishing to `observer` and buffering in `buffer` (both
    // outlive it), with the populator, message-buffer size, order and
    // markers of `configuration`, calling `publishAll` for trigger-all.
    Logger(Observer                         *observer,
           RecordBuffer                     *buffer,
           const LoggerManagerConfiguration &configuration,
           const PublishAllCallback         &publishAll,
           kyrma::Allocator                 *basicAllocator = nullptr);
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
    ~Logger();

    // A record from the pool with `fileName` and `lineNumber` set.
    Record *getRecord(const char *fileName, int lineNumber);

    // Gives an unlogged `record` back to the pool.
    void deleteRecord(Record *record);

    // Logs `record` (taken over) of `category` at `severity` by `levels`.
    void logRecord(const Category &category, int severity, Record *record, const ThresholdLevels &levels);

    // Publishes the record buffer's records with `cause` and empties it.
    void publish(Transmission::Cause cause);

    // A message buffer of `messageBufferSize()` bytes for printf-style
    // statements, and its return.
    char *obtainMessageBuffer();
    void releaseMessageBuffer(char *buffer);
    int messageBufferSize() const { return d_messageBufferSize; }

    // Records built by the pool so far.
    int numRecordsInPool() const { return d_pool.numObjects(); }

    // The process's id (read once) and the calling thread's system id.
    static int processId();
    static std::uint64_t threadId();

  private:
    typedef kemcc::ObjectPool<Record,
                              kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<Record>>
        RecordPool;

    std::shared_ptr<Record> share(Record *record);

    RecordPool                                       d_pool;
    Observer                                        *d_observer_p;
    RecordBuffer                                    *d_buffer_p;
    LoggerManagerConfiguration::UserFieldsPopulatorCallback d_populator;
    PublishAllCallback                               d_publishAll;
    int                                              d_messageBufferSize;
    kemma::ConcurrentPool                            d_messageBuffers;
    LoggerManagerConfiguration::LogOrder             d_logOrder;
    LoggerManagerConfiguration::TriggerMarkers       d_triggerMarkers;
    kyrma::Allocator                                *d_allocator_p;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
