#include <sqei_event.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_highresolutiontimer.h>

#include <ostream>

namespace sqei {

Event::Event(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_type(EventType::SQEI_UNDEFINED)
, d_statusCode(-1)
, d_reason(d_allocator_p)
, d_correlationId(std::int64_t(0))
, d_groupName(d_allocator_p)
, d_data(d_allocator_p)
, d_firstMessageSeqNo(0)
, d_messageCount(0)
, d_creationTime(0)
, d_userInt(0)
{
}

void Event::reset()
{
    if (d_completionCallback) {
        d_completionCallback();
    }
    d_type       = EventType::SQEI_UNDEFINED;
    d_statusCode = -1;
    d_reason.clear();
    d_groupName.clear();
    d_data.removeAll();
    d_correlationCallback = nullptr;
    d_completionCallback  = nullptr;
    d_firstMessageSeqNo   = 0;
    d_messageCount        = 0;
    d_creationTime        = 0;
}

std::ostream &Event::print(std::ostream &stream) const
{
    stream << "Event " << EventType::toAscii(d_type);
    switch (d_type) {
      case EventType::SQEI_SUBSCRIPTION_DATA:
        stream << " [dataSize: " << d_data.length();
        if (d_firstMessageSeqNo > 0) {
            stream << ", firstMessageSeqNo: " << d_firstMessageSeqNo;
        }
        stream << ']';
        break;
      case EventType::SQEI_PUBLISHED_DATA:
        stream << " [dataSize: " << d_data.length() << ']';
        break;
      case EventType::SQEI_ERROR:
        stream << " [rc: " << d_statusCode << ']';
        break;
      case EventType::SQEI_SUBSCRIPTION_RESULT:
      case EventType::SQEI_SERVICEOPEN_RESULT:
        stream << " [correlationId: " << d_correlationId
               << ", rc: " << d_statusCode << ']';
        break;
      case EventType::SQEI_VOTINGSTATUS:
      case EventType::SQEI_ELECTACTIVE:
      case EventType::SQEI_ELECTINACTIVE:
        stream << " [groupName: " << d_groupName << ", rc: " << d_statusCode
               << ']';
        break;
      case EventType::SQEI_CONNECTION_REFUSED:
        stream << " [reason: " << d_reason << ']';
        break;
      case EventType::SQEI_DATA_LOST:
        stream << " [msgCount: " << d_messageCount << ']';
        break;
      default:
        break;
    }
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Event &event)
{
    return event.print(stream);
}

EventPool::EventPool(kyrma::Allocator *basicAllocator)
: d_pool(
      [](void *address, kyrma::Allocator *allocator) {
          new (address) Event(allocator);
      },
      basicAllocator)
{
}

std::shared_ptr<Event> EventPool::getEvent()
{
    std::shared_ptr<Event> event = d_pool.getObject();
    event->setCreationTime(kyrs::HighResolutionTimer::nanoseconds());
    return event;
}

}  // namespace sqei
