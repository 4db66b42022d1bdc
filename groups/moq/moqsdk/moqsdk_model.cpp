/*
 * Turns a publisher's updates, recaps and metadata into messages and hands them to the subscriber.
 * An update runs from `startUpdate`, which gives out a writer filled with the current field ids,
 * to `publishUpdate`, which stamps the sequence id, waits for the rate limits and delivers. A
 * recap runs from `prepareRecap` through `startRecap` to `publishRecap`, which counts down the
 * parts of its request. Field tables are replaced whole and shared as snapshots, so an open writer
 * keeps the table it began with. Every delivery is made under the delivery lock, which is taken
 * after any update or metadata lock.
 */
#include <moqsdk_model.h>

#include <moqsdk_printutil.h>
#include <moqsdk_sdkutil.h>

#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqu_printutil.h>

#include <moqip_subscriber2.h>
#include <moqit_fieldsetutil.h>
#include <moqit_subscriberresponse.h>

#include <kivl_logstream.h>
#include <kuqs_ratelimiter.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_systemtime.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ostream>
#include <set>
#include <thread>

KIVL_LOG_SET_CATEGORY("MOQ.SDK");

namespace moqsdk {
namespace {

constexpr std::int64_t k_THROTTLE_PERIOD_NS = 1000000000;   // one second
// One throttling line is logged per window; the others are counted and reported when the window is
// reset.
constexpr std::int64_t k_THROTTLE_LIMIT     = 1;

// Drops the names that are in both lists from both.
void cancelShared(std::vector<std::string> *add, std::vector<std::string> *remove)
{
    // Both sets are taken before either list shrinks; otherwise the second pass would miss names
    // the first had dropped. Adding {a, b} and removing {b, c} leaves {a} and {c}. A name given
    // twice in one list stays twice.
    const std::set<std::string> adds(add->begin(), add->end());
    const std::set<std::string> removes(remove->begin(), remove->end());
    std::erase_if(*add, [&](const std::string &n) { return removes.count(n) != 0; });
    std::erase_if(*remove, [&](const std::string &n) { return adds.count(n) != 0; });
}

// The lists to apply, without the names in both (`cancelShared`); false,
// with nothing copied, when a stopped model takes no change, and false
// when nothing is left.
bool netChange(std::vector<std::string>       *add,
               std::vector<std::string>       *remove,
               const std::vector<std::string> &addList,
               const std::vector<std::string> &removeList,
               bool                            stopped)
{
    if (stopped) {
        return false;
    }
    *add    = addList;
    *remove = removeList;
    cancelShared(add, remove);
    return !add->empty() || !remove->empty();
}

// Whether every name of `add` is new to `table` and every name of `remove`
// is in it; otherwise logs the lists and the names that are not, the
// entries called `plural` ("fields" or "groups", and `key`, "Fields" or
// "Groups", in the record's labels).
template <class TABLE>
bool canModify(const TABLE                    &table,
               const std::vector<std::string> &add,
               const std::vector<std::string> &remove,
               const char                     *plural,
               const char                     *key)
{
    // All offending names are gathered before logging, so one record shows everything wrong with
    // the request.
    std::vector<std::string> badAdd;
    std::vector<std::string> badRemove;
    for (const std::string &name : add) {
        if (table.count(name)) {
            badAdd.push_back(name);
        }
    }
    for (const std::string &name : remove) {
        if (!table.count(name)) {
            badRemove.push_back(name);
        }
    }
    if (badAdd.empty() && badRemove.empty()) {
        return true;
    }
    KIVL_LOG_ERROR << "Couldn't modify model " << plural << "."
                   << "  Add" << key << ": " << PrintUtil::Names{add}
                   << ", Remove" << key << ": " << PrintUtil::Names{remove}
                   << ", BadAdd" << key << ": " << PrintUtil::Names{badAdd}
                   << ", BadRemove" << key << ": " << PrintUtil::Names{badRemove};
    return false;
}

std::int64_t toMilliseconds(const kyrs::TimeInterval &interval)
{
    // Drops the part below a millisecond: 1.5 s gives 1500, 0.4 ms gives 0. Negative intervals
    // become 0, so that -1 remains free to mean "not throttled" in `throttleWait`.
    const std::int64_t ms = interval.seconds() * 1000 + interval.nanoseconds() / 1000000;
    return ms < 0 ? 0 : ms;
}

// "\nHexDump:\n" <dump> "\n" <kind> ":\n" <message printed>
struct MessageDump {
    // A reference, so the dump must be printed while the message still lives in its writer.
    const kuwb::Blob &message;
    const char       *kind;
};

std::ostream &operator<<(std::ostream &stream, const MessageDump &dump)
{
    stream << "\nHexDump:\n";
    moqu::PrintUtil::printBlob(stream, dump.message, INT_MAX);
    stream << '\n' << dump.kind << ":\n";
    return moqmsg::HeaderUtil::printMessage(stream, dump.message, 2);
}

}  // namespace

// The limiters are asked with the realtime clock, while the throttling log measures its window
// with the monotonic one, which does not jump when the system time is set.
ModelClock ModelClock::system()
{
    ModelClock clock;
    clock.now            = [] { return kyrs::SystemTime::nowRealtimeClock(); };
    clock.monotonicNanos = [] {
        const kyrs::TimeInterval t = kyrs::SystemTime::nowMonotonicClock();
        return t.seconds() * 1000000000 + t.nanoseconds();
    };
    clock.sleepMilliseconds = [](std::int64_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    return clock;
}

// `d_sequenceId` holds the id last used, so the first update carries 1, or 2 when `startAtOne` is
// set. No lock is taken here, as nobody else can have the model yet.
Model::Model(ModelParameters parameters, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_descriptor(parameters.descriptor, d_allocator_p)
, d_modelName(parameters.descriptor.name.str())
, d_modelId(parameters.modelId)
, d_publisher(std::move(parameters.publisher))
, d_manager_p(parameters.manager)
, d_dataPool_p(parameters.dataPool)
, d_blobBufferFactory_p(parameters.blobBufferFactory)
, d_validator(std::move(parameters.validator))
, d_messageVersion(parameters.messageVersion)
, d_sequenceId(parameters.settings.startAtOne ? 1 : 0)
, d_settings(parameters.settings)
, d_clock(std::move(parameters.clock))
{
    auto table = std::make_shared<FieldTable>(256);
    auto ids   = std::make_shared<FieldIds>();
    for (const std::string &field : parameters.fields) {
        // A repeated name is skipped before an id is drawn: {a, b, a} uses two ids and the indexes
        // 0 and 1. An index is always the position of the field's id in `ids`.
        if (table->count(field)) {
            continue;
        }
        const ModelFieldInfo info{d_nextFieldId++, std::int32_t(ids->size())};
        table->emplace(field, info);
        ids->push_back(info.id);
    }
    d_fields   = std::move(table);
    d_fieldIds = std::move(ids);
    for (const std::string &group : parameters.groups) {
        // The next group id is used up only when the name was new.
        if (d_groups.emplace(group, d_nextGroupId).second) {
            ++d_nextGroupId;
        }
    }
}

// Only reports misuse: destruction before the model was stopped, and destruction after the
// session, which a suppression count of zero is taken to show. The stack tells which handle was
// released too late.
Model::~Model()
{
    if (!d_stopped) {
        KIVL_LOG_ERROR << "Model destroyed before being stopped." << "  ModelId: " << d_modelId;
    }
    else {
        KIVL_LOG_DEBUG << "Model destroyed." << "  ModelId: " << d_modelId;
    }
    if (SdkUtil::warningSuppressionCount.load() == 0) {
        KIVL_LOG_ERROR << "[MOQ_SDK_WARNING] [OUT_OF_ORDER_DESTRUCTION] ModelHandle destroyed "
                          "after its moqa::Session.  All ModelHandles must be destroyed or "
                          "cleared before their moqa::Session is destroyed."
                          "  See the publishing SDK notes on handle lifetimes."
                       << "\n  Stack:\n" << PrintUtil::Stack{};
    }
}

// Returns a shared pointer made under the lock, so the caller's publisher stays alive even if
// `clearPublisher` runs right after.
std::shared_ptr<PublisherWrapper> Model::publisher() const
{
    std::lock_guard<std::mutex> guard(d_publisherLock);
    return d_publisher;
}

void Model::clearPublisher()
{
    // Declared before the guard, so it is destroyed after the guard has unlocked; if this was the
    // last reference, the publisher's destructor runs without the lock held.
    std::shared_ptr<PublisherWrapper> old;
    std::lock_guard<std::mutex>       guard(d_publisherLock);
    old.swap(d_publisher);
}

// The pointer is not owned. Null means there is no subscriber, and `deliver` then drops the
// message.
moqip::Subscriber2 *Model::subscriber() const
{
    std::lock_guard<std::mutex> guard(d_subscriberLock);
    return d_subscriber_p;
}

void Model::setSubscriber(moqip::Subscriber2 *subscriber)
{
    std::lock_guard<std::mutex> guard(d_subscriberLock);
    d_subscriber_p = subscriber;
}

void Model::fillFields(std::shared_ptr<const FieldTable> *table,
                       std::shared_ptr<const FieldIds>   *ids,
                       moqmsg::MessageWriter             *writer) const
{
    // Table and ids are read under one lock, so they come from the same `modifyFields`. A caller
    // that passes both already filled keeps its own snapshot, even if the fields have changed
    // since.
    if (!*table || !*ids) {
        std::shared_lock<std::shared_mutex> guard(d_fieldLock);
        *table = d_fields;
        *ids   = d_fieldIds;
    }
    // The ids are in index order, so a field's `index` is its position in this list.
    writer->setFields(std::span<const int>((*ids)->data(), (*ids)->size()));
}

// Unless `unlockedWriting` is set, a non-null result means the update lock is still held. The same
// thread must then pass the writer to `publishUpdate`, which releases it, as a mutex may be
// unlocked only by the thread that locked it. A null result leaves the lock free.
std::unique_ptr<moqmsg::MessageWriter> Model::startUpdate(std::shared_ptr<const FieldTable> *table,
                                                          std::shared_ptr<const FieldIds>   *ids)
{
    d_updateLock.lock();
    if (d_stopped) {
        d_updateLock.unlock();
        return nullptr;
    }
    std::unique_ptr<moqmsg::MessageWriter> writer;
    // Spares are touched only under the update lock, here and in `keepSpare`, so this comes before
    // the early unlock below.
    if (d_spareWriters.empty()) {
        writer = std::make_unique<moqmsg::MessageWriter>(d_blobBufferFactory_p, d_modelId,
                                                         std::int64_t(0), d_messageVersion,
                                                         d_allocator_p);
    }
    else {
        writer = std::move(d_spareWriters.back());
        d_spareWriters.pop_back();
        writer->restartUpdate(d_modelId, d_messageVersion);
    }
    KIVL_LOG_DEBUG << "Started update." << "  ModelId: " << d_modelId;
    if (d_settings.unlockedWriting) {
        d_updateLock.unlock();
    }
    fillFields(table, ids, writer.get());
    return writer;
}

// Takes no update lock, so a recap can be written while an update is open. For the same reason it
// makes a new writer instead of taking a spare.
std::unique_ptr<moqmsg::MessageWriter> Model::startRecap(std::shared_ptr<const FieldTable> *table,
                                                         std::shared_ptr<const FieldIds>   *ids,
                                                         std::uint64_t beginSeqId,
                                                         std::uint64_t endSeqId,
                                                         std::uint32_t requestId)
{
    if (d_stopped) {
        return nullptr;
    }
    auto writer = std::make_unique<moqmsg::MessageWriter>(d_blobBufferFactory_p, d_modelId,
                                                          beginSeqId, endSeqId, requestId,
                                                          d_messageVersion, d_allocator_p);
    KIVL_LOG_DEBUG << "Started recap." << "  ModelId: " << d_modelId
                   << ", BeginSeqId: " << beginSeqId << ", EndSeqId: " << endSeqId
                   << ", RequestId: " << requestId;
    fillFields(table, ids, writer.get());
    return writer;
}

// Gives the longer of the two limiters' waits in milliseconds, or -1 when neither holds the update
// back. If the byte limiter asks for 200 ms and the message limiter for 350 ms, the result is 350.
std::int64_t Model::throttleWait()
{
    if (!d_byteLimiter && !d_messageLimiter) {
        return -1;   // no limits: never throttled
    }
    const kyrs::TimeInterval now = d_clock.now();
    kyrs::TimeInterval       wait;
    for (const auto &limiter : {d_byteLimiter, d_messageLimiter}) {
        if (limiter && limiter->wouldExceedBandwidth(now)) {
            wait = std::max(wait, limiter->calculateTimeToSubmit(now));
        }
    }
    // The test is on the interval and not on the milliseconds: a wait of 0.4 ms gives 0, which
    // `publishUpdate` still treats as throttled.
    return wait == kyrs::TimeInterval() ? -1 : toMilliseconds(wait);
}

void Model::throttleLogStep(std::int64_t waitMs)
{
    const std::int64_t now   = d_clock.monotonicNanos();
    std::int64_t       start = d_throttleWindowStart.load();
    if (now - start >= k_THROTTLE_PERIOD_NS) {
        const std::int64_t count = d_throttleCount.load();
        // Of several threads that find the window over, one wins the exchange and resets it. It
        // subtracts the count it read instead of storing zero, so steps counted by others
        // meanwhile are kept.
        if (d_throttleWindowStart.compare_exchange_strong(start, now)) {
            d_throttleCount -= count;
            // With 7 throttled updates in a window, the first was logged as it happened and 6 are
            // reported here. The report waits for the next throttled update, since nothing else
            // ends a window.
            if (count > k_THROTTLE_LIMIT) {
                KIVL_LOG_INFO << "THROTTLED_ACTION - resetting throttling " << "counter '"
                              << "d_throttleThrottledAction" << "' (" << (count - k_THROTTLE_LIMIT)
                              << " actions skiped).";
            }
        }
    }
    if (++d_throttleCount <= k_THROTTLE_LIMIT) {
        KIVL_LOG_INFO << "This publisher has either published too much or too often and is "
                         "being throttled.  Sleeping for "
                      << waitMs << "ms.";
    }
}

// Callers hold the delivery lock, so the subscriber gets one message at a time from this model.
// With no subscriber or no data pool the message is dropped without an error.
void Model::deliver(moqit::SubscriberData::Type type,
                    std::uint32_t               requestId,
                    moqmsg::MessageWriter      *writer)
{
    moqip::Subscriber2 *subscriber = this->subscriber();
    if (!subscriber || !d_dataPool_p) {
        return;
    }
    kyrma::ManagedPtr<moqit::SubscriberData> data = d_dataPool_p->getObject();
    data->type      = type;
    data->publisher = d_manager_p;
    data->modelId   = d_modelId;
    if (type == moqit::SubscriberData::e_RECAP) {
        data->recapRequestId = requestId;
    }
    // Moves the message out of the writer, so callers must read whatever they need from
    // `writer->message()` before this.
    data->message = std::move(writer->message());
    if (type == moqit::SubscriberData::e_UPDATE) {
        subscriber->onUpdate(std::move(data));
    }
    else {
        subscriber->onRecap(std::move(data));
    }
}

void Model::publishUpdate(std::unique_ptr<moqmsg::MessageWriter> writer)
{
    if (!writer) {
        return;   // no writer was handed out, so the update lock is not held
    }
    if (d_settings.unlockedWriting) {
        // With unlocked writing `startUpdate` has already let go of the lock; it is taken again
        // here, so from this point both modes are alike.
        d_updateLock.lock();
    }
    // Adopts the lock already held, so that each return below releases it.
    std::unique_lock<std::mutex> updateGuard(d_updateLock, std::adopt_lock);
    // The model may have been stopped while the update was being written; the writer is then
    // discarded.
    if (d_stopped) {
        return;
    }
    // Stamped now and not at `startUpdate`, so ids follow the order of publishing even when
    // several writers are open. The counter moves only after delivery: at 7 this message carries
    // 8, and if `finish` fails the next one carries 8 again, leaving no gap.
    writer->updateHeader().sequenceId = d_sequenceId.load() + 1;
    if (!writer->finish()) {
        return;
    }
    KIVL_LOG_TRACE << "Created update for model." << MessageDump{writer->message(), "Update"};
    const std::int64_t waitMs = throttleWait();
    if (waitMs >= 0) {
        throttleLogStep(waitMs);
        // Sleeps with the update lock held, so other updates queue up behind this one. The
        // delivery lock is not yet taken, so recaps and metadata can still go out.
        d_clock.sleepMilliseconds(waitMs);
    }
    // The length must be read before `deliver` moves the message away.
    if (d_byteLimiter) {
        d_byteLimiter->submit(std::uint64_t(writer->message().length()));
    }
    if (d_messageLimiter) {
        d_messageLimiter->submit(1);
    }
    std::lock_guard<std::mutex> deliveryGuard(d_deliveryLock);
    deliver(moqit::SubscriberData::e_UPDATE, moqit::SubscriberData::k_NO_ID, writer.get());
    // Advances even when `deliver` found no subscriber, so ids count updates published, not
    // updates received.
    ++d_sequenceId;
    keepSpare(std::move(writer));
}

// Called with the update lock held, which guards the spares.
void Model::keepSpare(std::unique_ptr<moqmsg::MessageWriter> writer)
{
    // A few spares serve writers open at once (unlocked writing); a writer
    // of a large update would keep all the memory it grew to.
    const std::size_t k_MAX_SPARES       = 4;
    const int         k_MAX_SPARE_LENGTH = 64 * 1024;
    // The length comes from the header because `deliver` has already moved the message out. A
    // writer that is not kept is destroyed on return.
    if (d_spareWriters.size() < k_MAX_SPARES
        && writer->commonHeader().totalLength <= k_MAX_SPARE_LENGTH) {
        d_spareWriters.push_back(std::move(writer));
    }
}

// `final` says that one prepared part of the request is done, and `written` that it was really
// used. Parts that are not final, and requests no longer known, are sent without any counting.
void Model::publishRecap(std::unique_ptr<moqmsg::MessageWriter> writer,
                         bool                                   final,
                         std::uint32_t                          requestId,
                         bool                                   written)
{
    if (d_stopped || !writer) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(d_recapLock);
        const auto                  it = d_recapRequests.find(requestId);
        if (final && it != d_recapRequests.end()) {
            RecapRequest &request = it->second;
            --request.outstanding;
            if (written) {
                ++request.used;
            }
            // `prepareRecap` counted the parts up. After two calls the first final part leaves 1
            // and goes out unmarked; the second reaches 0, forgets the request and marks its
            // message final.
            if (request.outstanding <= 0) {
                // Read before the erase, which destroys `request`. One written part is enough for
                // the request to count as used.
                const bool unused = request.used < 1;
                d_recapRequests.erase(it);
                writer->recapHeader().final = true;
                if (unused) {
                    KIVL_LOG_ERROR << "[MOQ_SDK_WARNING] [RECAP_CONTEXT_UNUSED] "
                                      "RecapPublishingContext destroyed without being used."
                                      "  See the publishing SDK notes on recap contexts.";
                }
            }
        }
    }
    // Comes after the counting, which may still set the header's final flag.
    writer->finish();
    // Checked only now, so a request is counted down and forgotten even when there is nobody to
    // send to.
    if (!subscriber()) {
        return;
    }
    KIVL_LOG_TRACE << "Created recap for model." << MessageDump{writer->message(), "Recap"};
    {
        // The recap lock is already released, so requests can be added or prepared while the
        // subscriber handles this message.
        std::lock_guard<std::mutex> deliveryGuard(d_deliveryLock);
        deliver(moqit::SubscriberData::e_RECAP, requestId, writer.get());
    }
    KIVL_LOG_DEBUG << "Sent recap to broker." << "  ModelId: " << d_modelId;
}

std::shared_ptr<moqmsg::OptionsWriter> Model::createMarkerWriter() const
{
    return std::make_shared<moqmsg::OptionsWriter>(d_blobBufferFactory_p,
                                                   int(moqmsg::OptionType::e_MARKERS),
                                                   d_allocator_p);
}

// False for `k_NO_REQUEST` and for a request that is already known, whose counts and end are left
// as they are.
bool Model::addRecapRequest(std::uint32_t requestId)
{
    if (requestId == k_NO_REQUEST) {
        return false;
    }
    std::lock_guard<std::mutex> guard(d_recapLock);
    return d_recapRequests.emplace(requestId, RecapRequest()).second;
}

// Each success adds one outstanding part, which a `publishRecap` with `final` set must take off
// again, or the request never completes. On failure `endSeqId` is left untouched.
bool Model::prepareRecap(std::uint32_t requestId, std::uint64_t *endSeqId)
{
    if (requestId == k_NO_REQUEST) {
        return false;
    }
    std::lock_guard<std::mutex> guard(d_recapLock);
    const auto                  it = d_recapRequests.find(requestId);
    if (it == d_recapRequests.end()) {
        return false;
    }
    // The first call fixes the end for the whole request: prepared at sequence id 41, a second
    // part asked for at 45 still ends at 41.
    if (it->second.endSeqId == k_OPEN_END) {
        it->second.endSeqId = d_sequenceId.load();
    }
    *endSeqId = it->second.endSeqId;
    ++it->second.outstanding;
    return true;
}

bool Model::hasRecapRequest(std::uint32_t requestId) const
{
    std::lock_guard<std::mutex> guard(d_recapLock);
    return d_recapRequests.count(requestId) != 0;
}

// Parts still being written for this request can be published later; `publishRecap` then finds no
// entry and does not mark them final.
void Model::removeRecapRequest(std::uint32_t requestId)
{
    std::lock_guard<std::mutex> guard(d_recapLock);
    d_recapRequests.erase(requestId);
}

// All or nothing: one bad name gives -1 and changes nothing. A stopped model, or lists that cancel
// out, give 0.
int Model::modifyFields(const std::vector<std::string> &addList,
                        const std::vector<std::string> &removeList)
{
    std::vector<std::string> add;
    std::vector<std::string> remove;
    if (!netChange(&add, &remove, addList, removeList, d_stopped)) {
        return 0;
    }
    std::unique_lock<std::shared_mutex> guard(d_fieldLock);
    // Works on a copy, because snapshots of the current table may be in use by open writers. The
    // exclusive lock keeps a second change from starting from the same table and losing this one.
    FieldTable                          table(*d_fields);
    if (!canModify(table, add, remove, "fields", "Fields")) {
        return -1;
    }
    for (const std::string &name : remove) {
        table.erase(name);
    }
    auto ids = std::make_shared<FieldIds>();
    ids->reserve(table.size() + add.size());
    // Closes the gaps left by removals: after one of three fields is erased, the other two get
    // indexes 0 and 1 in the map's order and keep their ids. An added field then gets index 2 and
    // a new id.
    table.renumber(ids.get());
    for (const std::string &name : add) {
        if (table.count(name)) {
            continue;   // given twice
        }
        const ModelFieldInfo info{d_nextFieldId++, std::int32_t(ids->size())};
        table.emplace(name, info);
        ids->push_back(info.id);
    }
    // Table and ids are replaced under the same lock, so a reader cannot pair a new table with old
    // ids. The old table lives on until its last holder lets go.
    d_fields   = std::make_shared<const FieldTable>(std::move(table));
    d_fieldIds = std::move(ids);
    return 0;
}

int Model::modifyGroups(const std::vector<std::string> &addList,
                        const std::vector<std::string> &removeList)
{
    std::vector<std::string> add;
    std::vector<std::string> remove;
    if (!netChange(&add, &remove, addList, removeList, d_stopped)) {
        return 0;
    }
    // Groups have no index and are not shared as snapshots, so the table is changed in place under
    // the exclusive lock.
    std::unique_lock<std::shared_mutex> guard(d_groupLock);
    if (!canModify(d_groups, add, remove, "groups", "Groups")) {
        return -1;
    }
    for (const std::string &name : remove) {
        d_groups.erase(name);
    }
    for (const std::string &name : add) {
        // A group that was removed and comes back gets a new id, as the counter only goes up.
        if (d_groups.emplace(name, d_nextGroupId).second) {
            ++d_nextGroupId;
        }
    }
    return 0;
}

// If `a` has id 3 and `x` is unknown, {a, x} gives {3, -1} with `unknownAsMinusOne` and {3}
// without it. Only the first form keeps the result in line with `names`.
void Model::groupIds(std::vector<int>               *result,
                     const std::vector<std::string> &names,
                     bool                            unknownAsMinusOne) const
{
    std::shared_lock<std::shared_mutex> guard(d_groupLock);
    result->clear();
    for (const std::string &name : names) {
        const auto it = d_groups.find(name);
        if (it != d_groups.end()) {
            result->push_back(it->second);
        }
        else if (unknownAsMinusOne) {
            result->push_back(-1);
        }
    }
}

void Model::fieldMap(std::map<std::string, std::int32_t> *result) const
{
    result->clear();
    std::shared_lock<std::shared_mutex> guard(d_fieldLock);
    // Gives out ids and not indexes: an id stays with its field, while an index can change with
    // each `modifyFields`.
    for (const auto &[name, info] : *d_fields) {
        result->emplace(name, info.id);
    }
}

void Model::fieldMap(moqit::SubscriberResponse *response) const
{
    // Drops the map the response had, so the result holds this model's fields alone.
    response->fieldMap.reset();
    response->makeFieldMapPrivate();
    std::shared_lock<std::shared_mutex> guard(d_fieldLock);
    for (const auto &[name, info] : *d_fields) {
        (*response->fieldMap)[moxu::Symbol(name)] = info.id;
    }
}

// The caller shares ownership, so entries found in this table stay valid while it holds the
// pointer, even after the fields change.
std::shared_ptr<const Model::FieldTable> Model::fieldTable() const
{
    std::shared_lock<std::shared_mutex> guard(d_fieldLock);
    return d_fields;
}

int Model::addProperty(moqmsg::OptionsWriter             *writer,
                       std::string_view                   key,
                       const moqat::KeyValueDataProperty &value)
{
    typedef moqat::KeyValueDataProperty Property;
    switch (value.propertyType()) {
      case Property::e_INT:        return writer->addInt32(key, value.intValue());
      case Property::e_INT64:      return writer->addInt64(key, value.int64Value());
      case Property::e_DOUBLE:     return writer->addDouble(key, value.doubleValue());
      case Property::e_DATETZ:     return writer->addDate(key, value.dateTzValue());
      case Property::e_TIMETZ:     return writer->addTime(key, value.timeTzValue());
      case Property::e_DATETIMETZ: return writer->addDatetime(key, value.datetimeTzValue());
      case Property::e_STRING:     return writer->addString(key, value.stringValue());
      case Property::e_BOOLEAN:    return writer->addBool(key, value.booleanValue());
    }
    // Reached for a property type not listed above; nothing has been written then.
    return -1;
}

void Model::setMetadata(const Metadata &metadata)
{
    std::lock_guard<std::mutex> guard(d_metadataLock);
    // Tested under the metadata lock and before any writer is made, since the writers use the
    // buffer factory.
    if (d_stopped) {
        return;   // its manager's pools may be gone
    }
    d_metadata = metadata;
    moqmsg::MessageWriter writer(d_blobBufferFactory_p, d_modelId, std::int64_t(0), 1,
                                 d_allocator_p);
    moqmsg::OptionsWriter option(d_blobBufferFactory_p, int(moqmsg::OptionType::e_METADATA),
                                 d_allocator_p);
    for (const auto &[key, value] : d_metadata) {
        addProperty(&option, key, value);
    }
    option.finish();
    writer.addOption(option.blob());
    // Metadata uses no sequence id of its own: after update 12 it carries 12, and the next update
    // is still 13.
    writer.updateHeader().sequenceId = d_sequenceId.load();
    if (!writer.finish()) {
        return;
    }
    // Goes straight to the subscriber, without the update lock or the rate limits, so a throttled
    // update does not hold it up.
    std::lock_guard<std::mutex> deliveryGuard(d_deliveryLock);
    deliver(moqit::SubscriberData::e_UPDATE, moqit::SubscriberData::k_NO_ID, &writer);
}

void Model::setDataRateLimits(std::int32_t maxMessageRate,
                              std::int32_t sustainedDataRate,
                              std::int32_t peakDataRate)
{
    // `publishUpdate` reads both limiters under this lock, so limits do not change in the middle
    // of an update. The call may wait out a throttled update's sleep.
    std::lock_guard<std::mutex> guard(d_updateLock);
    // Adjusts an existing limiter in place; a new one starts from the model's clock.
    const auto set = [this](std::shared_ptr<kuqs_RateLimiter> *limiter,
                            std::uint64_t sustained, const kyrs::TimeInterval &sustainedWindow,
                            std::uint64_t peak, const kyrs::TimeInterval &peakWindow) {
        if (*limiter) {
            (*limiter)->setRateLimits(sustained, sustainedWindow, peak, peakWindow);
        }
        else {
            *limiter = std::make_shared<kuqs_RateLimiter>(sustained, sustainedWindow, peak,
                                                          peakWindow, d_clock.now());
        }
    };
    // Both rates must be positive, or the byte limiter is removed. Rates of 100 and 200 become
    // 102400 with a window of 10 and 204800 with a window of 5.
    if (sustainedDataRate > 0 && peakDataRate > 0) {
        set(&d_byteLimiter, std::uint64_t(sustainedDataRate) * 1024, kyrs::TimeInterval(10),
            std::uint64_t(peakDataRate) * 1024, kyrs::TimeInterval(5));
    }
    else {
        d_byteLimiter.reset();
    }
    // The peak is derived from the one rate given: 50 allows 50 with a window of 10 and 100 with a
    // window of 2.
    if (maxMessageRate > 0) {
        set(&d_messageLimiter, std::uint64_t(maxMessageRate), kyrs::TimeInterval(10),
            std::uint64_t(maxMessageRate) * 2, kyrs::TimeInterval(2));
    }
    else {
        d_messageLimiter.reset();
    }
}

bool Model::hasByteLimiter() const
{
    return d_byteLimiter != nullptr;
}

bool Model::hasMessageLimiter() const
{
    return d_messageLimiter != nullptr;
}

}  // namespace moqsdk
