#include <sqei_eventqueue.h>

#include <sqep_protocolutil.h>

#include <moxst_statvalueprinter.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_systemtime.h>
#include <kyrs_highresolutiontimer.h>

#include <iostream>
#include <sstream>

namespace sqei {

KIVL_LOG_SET_CATEGORY("SQE.I.EVTQ");

namespace {

bool isDataQueueType(EventType::Value type)
{
    return type == EventType::SQEI_SUBSCRIPTION_DATA ||
           type == EventType::SQEI_SUBSCRIPTION_RESULT ||
           type == EventType::SQEI_UNSUBSCRIPTION_RESULT ||
           type == EventType::SQEI_DATA_LOST;
}

// Writes `alarm` to standard error as one flushed line.
void raiseAlarm(const std::string &alarm)
{
    std::cerr << alarm << std::endl;
}

}  // namespace

EventQueue::EventQueue(kyrma::Allocator *basicAllocator)
: d_pool(basicAllocator)
, d_dataQueue(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_controlQueue(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numDataEvents(0)
, d_connectionState(e_INITIAL)
, d_slowConsumerState(e_NORMAL)
, d_lowWatermark(k_DEFAULT_LOW_WATERMARK)
, d_highWatermark(k_DEFAULT_HIGH_WATERMARK)
, d_maxSize(k_DEFAULT_MAX_SIZE)
, d_numDroppedMessages(0)
{
}

EventQueue::~EventQueue()
{
    // Queued events go back to the pool before the pool goes away.
    d_dataQueue.clear();
    d_controlQueue.clear();
}

void EventQueue::configure(unsigned lowWatermark,
                           unsigned highWatermark,
                           unsigned maxSize)
{
    KIVL_LOG_INFO << "DataQueue configured" << " [low: " << lowWatermark
                  << ", high: " << highWatermark << ", max: " << maxSize
                  << "]";
    d_lowWatermark  = lowWatermark;
    d_highWatermark = highWatermark;
    d_maxSize       = maxSize;
}

EventQueue::EventPtr EventQueue::getEvent()
{
    return d_pool.getEvent();  // stamped with the monotonic time
}

unsigned EventQueue::countMessages(const kuwb::Blob &packet)
{
    int offset = sqep::ProtocolUtil::dataOffset(packet);
    if (offset < 0) {
        return 0;
    }
    unsigned count = 0;
    char     header[sqep::ProtocolUtil::k_HEADER_BUFFER_SIZE];
    while (sqep::ProtocolUtil::readMessageHeader(header, packet, offset)) {
        if (0 == sqep::ProtocolUtil::headerLength(header) &&
            0 == sqep::ProtocolUtil::dataLength(header)) {
            break;
        }
        ++count;
        const int next = sqep::ProtocolUtil::nextMessageOffset(offset, header);
        if (next <= offset) {
            break;
        }
        offset = next;
    }
    return count;
}

bool EventQueue::pushBack(const EventPtr &event)
{
    if (!event) {
        KIVL_LOG_ERROR << "Attempt to queue uninitialized event!";
        return false;
    }
    if (EventType::SQEI_SUBSCRIPTION_DATA == event->type()) {
        KIVL_LOG_TRACE << "New Data event about to be queued [" << *event
                       << "]";
    }
    else {
        KIVL_LOG_DEBUG << "New event is about to be queued [" << *event
                       << "]";
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (!admit(event)) {
        return false;
    }
    return store(event);
}

bool EventQueue::admit(const EventPtr &event)
{
    const int type = event->type();
    switch (type) {
      case EventType::SQEI_UNDEFINED:
        KIVL_LOG_ERROR << "Attempt to queue uninitialized event!";
        return false;
      case EventType::SQEI_TIMEOUT:
      case EventType::SQEI_PUBLISHED_DATA:
      case EventType::SQEI_SLOWCONSUMER_NORMAL:
      case EventType::SQEI_SLOWCONSUMER_HIGHWATERMARK:
      case EventType::SQEI_SLOWCONSUMER_QUEUEFULL:
        KIVL_LOG_ERROR << "Event with type " << EventType::toAscii(type)
                       << " can't be queued";
        return false;
      case EventType::SQEI_CONNECTED:
      case EventType::SQEI_RESUMED:
      case EventType::SQEI_RECONNECTED:
        if (e_INITIAL == d_connectionState || e_LOST == d_connectionState) {
            d_connectionState = e_CONNECTED;
            return true;
        }
        KIVL_LOG_DEBUG << "Dropping event " << *event;
        return false;
      case EventType::SQEI_CONNECTION_LOST:
        if (e_CONNECTED == d_connectionState) {
            d_connectionState = e_LOST;
            return true;
        }
        KIVL_LOG_DEBUG << "Dropping event " << *event;
        return false;
      case EventType::SQEI_SESSION_SHUTDOWN:
        if (e_SHUT_DOWN != d_connectionState) {
            // Never stored: every later removal makes its own.
            d_connectionState = e_SHUT_DOWN;
            d_condition.broadcast();
            return false;
        }
        KIVL_LOG_DEBUG << "Dropping event " << *event;
        return false;
      default:
        if (type < 0 || type >= EventType::k_NUM_TYPES) {
            KIVL_LOG_ERROR << "Event with type " << EventType::toAscii(type)
                           << " can't be queued";
            return false;
        }
        return true;
    }
}

bool EventQueue::store(const EventPtr &event)
{
    if (e_SHUT_DOWN == d_connectionState) {
        return false;
    }
    bool stored = true;
    if (EventType::SQEI_SUBSCRIPTION_DATA == event->type()) {
        checkHighWatermark();
        const unsigned count = d_numDataEvents.load(std::memory_order_relaxed);
        if (count == d_maxSize) {
            d_numDroppedMessages += countMessages(event->data());
            stored = false;
        }
        else {
            d_dataQueue.push_back(event);
            d_numDataEvents.store(count + 1, std::memory_order_relaxed);
        }
    }
    else if (isDataQueueType(event->type())) {
        d_dataQueue.push_back(event);
    }
    else {
        d_controlQueue.push_back(event);
    }
    d_condition.signal();
    return stored;
}

std::int64_t EventQueue::oldestAge() const
{
    if (d_dataQueue.empty()) {
        return 0;
    }
    return kyrs::HighResolutionTimer::nanoseconds() -
           d_dataQueue.front()->creationTime();
}

void EventQueue::pushControl(EventType::Value type)
{
    EventPtr event = getEvent();
    event->setType(type);
    d_controlQueue.push_back(event);
    d_condition.signal();
}

void EventQueue::checkHighWatermark()
{
    const unsigned next = d_numDataEvents.load(std::memory_order_relaxed) + 1;
    if (e_HIGH_WATERMARK == d_slowConsumerState && next >= d_maxSize) {
        d_slowConsumerState = e_FULL;
        KIVL_LOG_ERROR << "SlowConsumer: DataQueue is full.";
        std::ostringstream alarm;
        alarm << "RUZIDUVO [DATA_QUEUE::FULL]: MBUS DataQueue is full "
              << "[maxSize: " << d_maxSize << ", oldest item is ";
        moxst::StatValuePrinter::printTimeInterval(alarm, oldestAge(), 2);
        alarm << " old]: MBUS messages"
              << " will be DROPPED (possible reason: the client is too"
              << " slow to read/process messages, or is hung).";
        raiseAlarm(alarm.str());
        KIVL_LOG_ERROR << alarm.str();
        pushControl(EventType::SQEI_SLOWCONSUMER_QUEUEFULL);
    }
    else if (e_NORMAL == d_slowConsumerState && next >= d_highWatermark) {
        d_slowConsumerState = e_HIGH_WATERMARK;
        std::ostringstream alarm;
        alarm << "RUZIDUVO [DATA_QUEUE::HIGH_WATERMARK]: MBUS DataQueue has "
              << "reached the high watermark threshold ["
              << "highWatermark: " << d_highWatermark
              << ", maxSize: " << d_maxSize << ", oldest item is ";
        moxst::StatValuePrinter::printTimeInterval(alarm, oldestAge(), 2);
        alarm << " old]";
        raiseAlarm(alarm.str());
        KIVL_LOG_WARN << alarm.str();
        pushControl(EventType::SQEI_SLOWCONSUMER_HIGHWATERMARK);
    }
}

void EventQueue::checkLowWatermark()
{
    const unsigned count = d_numDataEvents.load(std::memory_order_relaxed);
    if (e_FULL == d_slowConsumerState && count <= d_highWatermark) {
        d_slowConsumerState = e_HIGH_WATERMARK;
    }
    if (e_HIGH_WATERMARK == d_slowConsumerState && count <= d_lowWatermark) {
        KIVL_LOG_WARN << "SlowConsumer: DataQueue is back to normal.";
        d_slowConsumerState = e_NORMAL;
        pushControl(EventType::SQEI_SLOWCONSUMER_NORMAL);
    }
}

bool EventQueue::mustWait() const
{
    return d_dataQueue.empty() && d_controlQueue.empty() &&
           0 == d_numDroppedMessages && e_SHUT_DOWN != d_connectionState;
}

EventQueue::EventPtr EventQueue::removeFront()
{
    // What was stored before the shutdown is delivered before it.
    if (e_SHUT_DOWN == d_connectionState && d_dataQueue.empty() &&
        d_controlQueue.empty() && 0 == d_numDroppedMessages) {
        EventPtr event = getEvent();
        event->setType(EventType::SQEI_SESSION_SHUTDOWN);
        return event;
    }
    if (!d_controlQueue.empty()) {
        EventPtr event = d_controlQueue.front();
        d_controlQueue.pop_front();
        return event;
    }
    if (0 != d_numDroppedMessages) {
        EventPtr lost = getEvent();
        lost->setType(EventType::SQEI_DATA_LOST);
        lost->setMessageCount(int(d_numDroppedMessages));
        d_dataQueue.push_back(lost);
        d_numDroppedMessages = 0;
    }
    EventPtr event = d_dataQueue.front();
    d_dataQueue.pop_front();
    if (EventType::SQEI_SUBSCRIPTION_DATA == event->type()) {
        d_numDataEvents.store(
            d_numDataEvents.load(std::memory_order_relaxed) - 1,
            std::memory_order_relaxed);
    }
    checkLowWatermark();
    return event;
}

EventQueue::EventPtr EventQueue::popFront()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    while (mustWait()) {
        d_condition.wait(&d_lock);
    }
    return removeFront();
}

EventQueue::EventPtr EventQueue::timedPopFront(
    const kyrs::TimeInterval &timeout)
{
    kyrs::TimeInterval deadline = kyrs::SystemTime::now(d_condition.clockType());
    deadline += timeout;
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    while (mustWait()) {
        if (0 != d_condition.timedWait(&d_lock, deadline) && mustWait()) {
            EventPtr event = getEvent();
            event->setType(EventType::SQEI_TIMEOUT);
            return event;
        }
    }
    return removeFront();
}

void EventQueue::purgeDataEvents()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    Queue kept(d_dataQueue.get_allocator());
    for (EventPtr &event : d_dataQueue) {
        if (EventType::SQEI_SUBSCRIPTION_DATA != event->type()) {
            kept.push_back(std::move(event));
        }
    }
    d_dataQueue.swap(kept);
    d_numDataEvents.store(0, std::memory_order_relaxed);
    d_slowConsumerState = e_NORMAL;
}

void EventQueue::reset()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_dataQueue.clear();
    d_controlQueue.clear();
    d_numDataEvents.store(0, std::memory_order_relaxed);
    d_connectionState   = e_INITIAL;
    d_slowConsumerState = e_NORMAL;
}

}  // namespace sqei
