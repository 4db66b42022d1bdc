/*
 * Takes a pooled record through stamping, buffering, immediate publication and triggered dumps, in
 * that order. `logRecord` first wraps the raw record in a shared pointer whose deleter returns it
 * to the pool, so the buffer and the observers can hold it independently. A trigger drains the
 * record buffer through `publish`, while a trigger-all calls the function given at construction. A
 * dump empties the buffer, so when one record causes both kinds, the trigger-all dump finds just
 * what was pushed after the first.
 */
#include <kvocrashmon/kofl/kofl_logger.h>

#include <kvocrashmon/kofl/kofl_category.h>
#include <kvocrashmon/kofl/kofl_context.h>
#include <kvocrashmon/kofl/kofl_observer.h>
#include <kvocrashmon/kofl/kofl_recordbuffer.h>
#include <kvocrashmon/kofl/kofl_thresholdlevels.h>

#include <kemt_currenttime.h>
#include <kyrma_defaultallocator.h>

#include <unistd.h>

namespace kvocrashmon {
namespace kofl {
namespace {

// Ends a sequence on the record buffer when it goes out of scope.
class SequenceGuard {
  public:
    explicit SequenceGuard(RecordBuffer *buffer) : d_buffer_p(buffer) { buffer->beginSequence(); }
    SequenceGuard(const SequenceGuard &) = delete;
    SequenceGuard &operator=(const SequenceGuard &) = delete;
    ~SequenceGuard() { d_buffer_p->endSequence(); }

  private:
    RecordBuffer *d_buffer_p;
};

// Runs `dump`, framed by the trigger markers `begin` and `end` when there
// is a `marker` record to carry them.
template <class DUMP>
void dumpBetweenMarkers(Observer                      *observer,
                        const std::shared_ptr<Record> &marker,
                        const char                    *begin,
                        const char                    *end,
                        const DUMP                    &dump)
{
    // The markers have the cause e_TRIGGER and the position 0 of 1 in both kinds of dump; the
    // records between them carry what `dump` gives them.
    const Context context(Transmission::e_TRIGGER, 0, 1);
    if (marker) {
        marker->setMessage(begin);
        observer->publish(marker, context);
    }
    dump();
    if (marker) {
        marker->setMessage(end);
        observer->publish(marker, context);
    }
}

}  // close unnamed namespace

Logger::Logger(Observer                         *observer,
               RecordBuffer                     *buffer,
               const LoggerManagerConfiguration &configuration,
               const PublishAllCallback         &publishAll,
               kyrma::Allocator                 *basicAllocator)
: d_pool(-1, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_observer_p(observer)
, d_buffer_p(buffer)
, d_populator(configuration.userFieldsPopulatorCallback())
, d_publishAll(publishAll)
, d_messageBufferSize(configuration.defaultMessageBufferSize())
, d_messageBuffers(std::size_t(configuration.defaultMessageBufferSize()),
                   kemma::BlockGrowth::e_GEOMETRIC,
                   kemma::ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                   kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_logOrder(configuration.logOrder())
, d_triggerMarkers(configuration.triggerMarkers())
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Logger::~Logger() = default;

int Logger::processId()
{
    static const int s_processId = int(::getpid());
    return s_processId;
}

std::uint64_t Logger::threadId()
{
    // The signed id goes through 32 unsigned bits so that widening does not extend its sign.
    return std::uint64_t(std::uint32_t(::gettid()));
}

Record *Logger::getRecord(const char *fileName, int lineNumber)
{
    Record *record = d_pool.getObject();
    record->setFileName(fileName ? fileName : "");
    record->setLineNumber(lineNumber);
    return record;
}

// For a record that did not go to `logRecord`: after that call the shared pointer's deleter
// returns it, and a release here would be a second one.
void Logger::deleteRecord(Record *record)
{
    d_pool.releaseObject(record);
}

std::shared_ptr<Record> Logger::share(Record *record)
{
    // The deleter runs on whichever thread drops the last reference, and also when making the
    // control block throws. The third argument takes the control block from the logger's
    // allocator.
    RecordPool *pool = &d_pool;
    return std::shared_ptr<Record>(record, [pool](Record *r) { pool->releaseObject(r); },
                                   std::pmr::polymorphic_allocator<char>(d_allocator_p));
}

void Logger::logRecord(const Category &category, int severity, Record *record, const ThresholdLevels &levels)
{
    // `shared` lives until the function returns, so `record` can still be read for the marker
    // below when neither the buffer nor an observer has kept it.
    const std::shared_ptr<Record> shared = share(record);
    record->setTimestamp(kemt::CurrentTime::utc());
    record->setCategory(category.categoryName());
    record->setSeverity(severity);
    record->setProcessId(processId());
    record->setThreadId(threadId());
    if (d_populator) {
        d_populator(&record->userFields());
    }

    // Lower numbers are more severe, and the four levels are tested independently. With levels
    // 192, 64, 32, 0 a severity of 160 is just buffered; 32 is buffered, published and triggers,
    // but is above the trigger-all level 0. Pushing comes first so that a dump can contain the
    // record that caused it.
    if (severity <= levels.recordLevel()) {
        d_buffer_p->pushBack(shared);
    }
    if (severity <= levels.passLevel()) {
        d_observer_p->publish(shared, Context(Transmission::e_PASSTHROUGH, 0, 1));
    }
    const bool triggers    = severity <= levels.triggerLevel();
    const bool triggersAll = severity <= levels.triggerAllLevel();
    if (!triggers && !triggersAll) {
        return;
    }
    // Left null without markers, which makes `dumpBetweenMarkers` run the bare dump. The marker
    // itself is not put into the buffer.
    std::shared_ptr<Record> marker;
    if (LoggerManagerConfiguration::e_BEGIN_END_MARKERS == d_triggerMarkers) {
        marker = share(getRecord(record->fileName(), record->lineNumber()));
        marker->setTimestamp(record->timestamp());
        marker->setProcessId(record->processId());
        marker->setThreadId(record->threadId());
        marker->setCategory(record->category());
        marker->setSeverity(severity);
    }
    if (triggers) {
        dumpBetweenMarkers(d_observer_p, marker, "--- BEGIN RECORD DUMP CAUSED BY TRIGGER ---",
                           "--- END RECORD DUMP CAUSED BY TRIGGER ---",
                           [this]() { publish(Transmission::e_TRIGGER); });
    }
    if (triggersAll) {
        dumpBetweenMarkers(d_observer_p, marker, "--- BEGIN RECORD DUMP CAUSED BY TRIGGER ALL ---",
                           "--- END RECORD DUMP CAUSED BY TRIGGER ALL ---",
                           [this]() { d_publishAll(Transmission::e_TRIGGER_ALL); });
    }
}

void Logger::publish(Transmission::Cause cause)
{
    SequenceGuard guard(d_buffer_p);
    // Read after the sequence begins, since the count must hold for the whole loop and goes into
    // each context: two records get 0 of 2 and 1 of 2. A record is popped after its publication,
    // so the buffer still owns it during the call.
    const int     length = d_buffer_p->length();
    const bool    lifo   = LoggerManagerConfiguration::e_LIFO == d_logOrder || 1 == length;
    for (int i = 0; i < length; ++i) {
        if (lifo) {
            d_observer_p->publish(d_buffer_p->back(), Context(cause, i, length));
            d_buffer_p->popBack();
        }
        else {
            d_observer_p->publish(d_buffer_p->front(), Context(cause, i, length));
            d_buffer_p->popFront();
        }
    }
}

char *Logger::obtainMessageBuffer()
{
    return static_cast<char *>(d_messageBuffers.allocate());
}

void Logger::releaseMessageBuffer(char *buffer)
{
    d_messageBuffers.deallocate(buffer);
}

}  // namespace kofl
}  // namespace kvocrashmon
