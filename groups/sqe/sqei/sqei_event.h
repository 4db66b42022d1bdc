#ifndef INCLUDED_SQEI_EVENT
#define INCLUDED_SQEI_EVENT

// One pooled session event of the message bus: what the broker session
// and the session implementation report to the user (data of a
// subscription, a request result, a connection change, an election result,
// an advisory).  `reset` restores a used event for the pool: it first calls
// the completion callback (set on UNSUBSCRIPTION_RESULT events, it removes
// the subscription once the event was consumed), then empties the record.
// `EventPool` hands events out as shared pointers, stamped with the
// monotonic time, and takes them back reset when the last owner lets go.
//
// Thread safety: an event is filled by one thread and handed to one
// consumer; the pool's `getEvent` from any thread.
//
//   sqei::EventPool pool;
//   std::shared_ptr<sqei::Event> event = pool.getEvent();
//   event->setType(sqei::EventType::SQEI_ERROR);  event->setStatusCode(-1);
//   log << *event;                                 // "Event ERROR [rc: -1]"

#include <sqei_eventtype.h>

#include <sqeat_correlationid.h>

#include <kemcc_sharedobjectpool.h>
#include <kuwb_blob.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace sqep {
class TopicBuffer;
}

namespace sqei {

class Event {
  public:
    // Fills the correlation ids of the subscriptions that match a received
    // topic header.
    using CorrelationCallback =
        std::function<void(std::vector<sqeat::CorrelationId> *,
                           const sqep::TopicBuffer &)>;
    using CompletionCallback = std::function<void()>;

    explicit Event(kyrma::Allocator *basicAllocator = nullptr);
    Event(const Event &)            = delete;
    Event &operator=(const Event &) = delete;

    // Calls the completion callback when it holds a target, then restores
    // the construction values (the correlation id and the further integer
    // are kept).
    void reset();

    EventType::Value type() const { return d_type; }
    int              statusCode() const { return d_statusCode; }
    const std::pmr::string &reason() const { return d_reason; }
    const sqeat::CorrelationId &correlationId() const { return d_correlationId; }
    const std::pmr::string &groupName() const { return d_groupName; }
    const kuwb::Blob       &data() const { return d_data; }
    kuwb::Blob             *mutableData() { return &d_data; }
    const CorrelationCallback &correlationCallback() const
    {
        return d_correlationCallback;
    }
    const CompletionCallback &completionCallback() const
    {
        return d_completionCallback;
    }
    std::int64_t firstMessageSeqNo() const { return d_firstMessageSeqNo; }
    int          messageCount() const { return d_messageCount; }
    std::int64_t creationTime() const { return d_creationTime; }
    int          userInt() const { return d_userInt; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    void setType(EventType::Value type) { d_type = type; }
    void setStatusCode(int code) { d_statusCode = code; }
    void setReason(std::string_view reason) { d_reason.assign(reason); }
    void setCorrelationId(const sqeat::CorrelationId &id) { d_correlationId = id; }
    void setGroupName(std::string_view name) { d_groupName.assign(name); }
    void setData(const kuwb::Blob &data) { d_data = data; }
    void setCorrelationCallback(CorrelationCallback callback)
    {
        d_correlationCallback = std::move(callback);
    }
    void setCompletionCallback(CompletionCallback callback)
    {
        d_completionCallback = std::move(callback);
    }
    void setFirstMessageSeqNo(std::int64_t seqNo) { d_firstMessageSeqNo = seqNo; }
    void setMessageCount(int count) { d_messageCount = count; }
    void setCreationTime(std::int64_t nanoseconds) { d_creationTime = nanoseconds; }
    void setUserInt(int value) { d_userInt = value; }

    // "Event " and the type's name, with the fields of that type.
    std::ostream &print(std::ostream &stream) const;

  private:
    kyrma::Allocator    *d_allocator_p;
    EventType::Value     d_type;
    int                  d_statusCode;
    std::pmr::string     d_reason;
    sqeat::CorrelationId d_correlationId;
    std::pmr::string     d_groupName;
    kuwb::Blob           d_data;
    CorrelationCallback  d_correlationCallback;
    CompletionCallback   d_completionCallback;
    std::int64_t         d_firstMessageSeqNo;
    int                  d_messageCount;
    std::int64_t         d_creationTime;
    int                  d_userInt;
};

std::ostream &operator<<(std::ostream &stream, const Event &event);

// A pool of events.  Every pointer it handed out must be released before
// it is destroyed.
class EventPool {
  public:
    explicit EventPool(kyrma::Allocator *basicAllocator = nullptr);
    EventPool(const EventPool &)            = delete;
    EventPool &operator=(const EventPool &) = delete;

    // A fresh (or reset) event whose creation time is the monotonic clock
    // now, in nanoseconds.
    std::shared_ptr<Event> getEvent();

  private:
    kemcc::SharedObjectPool<Event, kemcc::ObjectPoolFunctors::Reset<Event>>
        d_pool;
};

}  // namespace sqei

#endif
