/*
 * Forwards calls on the two handles to the implementation object they share, so a change made to
 * that object shows through every copy of the handle. Only `type` and `messageIterator` test for
 * an empty handle; the other accessors dereference the pointer at once.
 */
#include <sqea_event.h>

#include <kyrs_assert.h>

#include <memory_resource>

namespace sqea {

Message::Message(std::shared_ptr<sqei::Message> impl)
: d_impl(std::move(impl))
{
}

bool Message::getData(kuwb::Blob *data) const
{
    return d_impl->getData(data);
}

sqep::TopicBuffer Message::topic() const
{
    return d_impl->topic();
}

int Message::numCorrelationIds() const
{
    return d_impl->numCorrelationIds();
}

const sqeat::CorrelationId &Message::correlationId(int index) const
{
    return d_impl->correlationId(index);
}

std::int64_t Message::sequenceNumber() const
{
    return d_impl->sequenceNumber();
}

Event::Event(std::shared_ptr<sqei::Event> impl)
: d_impl(std::move(impl))
{
}

int Event::type() const
{
    if (!d_impl) {
        return 0;
    }
    const int type = d_impl->type();
    // Values outside the range read as 0, the same as an empty handle: 24 is passed on, 25 gives
    // 0.
    return type >= 1 && type <= 24 ? type : 0;
}

std::shared_ptr<sqei::MessageIterator> Event::messageIterator() const
{
    // The empty test must come first, since the comparison dereferences the pointer. The null
    // return below serves violation handlers that return.
    if (!d_impl || sqei::EventType::SQEI_SUBSCRIPTION_DATA != d_impl->type()) {
        kyrs::Assert::invokeViolationHandler(
            "Message iterator requested from non-data event", __FILE_NAME__,
            __LINE__);
        return nullptr;
    }
    // The iterator and its reference count share one block from the event's own allocator, which
    // must therefore outlive the iterator.
    kyrma::Allocator *allocator = d_impl->allocator();
    return std::allocate_shared<sqei::MessageIterator>(
        std::pmr::polymorphic_allocator<sqei::MessageIterator>(allocator),
        d_impl->data(), d_impl->correlationCallback(),
        d_impl->firstMessageSeqNo(), allocator);
}

int Event::statusCode() const
{
    return d_impl->statusCode();
}

const std::pmr::string &Event::reason() const
{
    return d_impl->reason();
}

const sqeat::CorrelationId &Event::correlationId() const
{
    return d_impl->correlationId();
}

const std::pmr::string &Event::groupName() const
{
    return d_impl->groupName();
}

const kuwb::Blob &Event::data() const
{
    return d_impl->data();
}

}  // namespace sqea
