#ifndef INCLUDED_SQEA_EVENT
#define INCLUDED_SQEA_EVENT

// The user's handles on what the message-bus session reports: `Event`
// shares a `sqei::Event` (a SUBSCRIPTION_DATA event gives an iterator over
// its messages), `Message` shares a `sqei::Message`.  Both are cheap to copy
// and share the implementation object; an empty handle reads as type 0.
//
// Thread safety: handed to one consumer at a time; not locked.
//
//   if (event.type() == sqei::EventType::SQEI_SUBSCRIPTION_DATA) {
//       auto it = event.messageIterator();
//       while (it->next()) { sqea::Message message(it->message()); ... }
//   }

#include <sqei_event.h>
#include <sqei_message.h>

#include <cstdint>
#include <memory>

namespace sqea {

class Message {
  public:
    Message() = default;
    explicit Message(std::shared_ptr<sqei::Message> impl);

    bool isValid() const { return bool(d_impl); }

    // See `sqei::Message`; the handle must not be empty.
    bool                        getData(kuwb::Blob *data) const;
    sqep::TopicBuffer           topic() const;
    int                         numCorrelationIds() const;
    const sqeat::CorrelationId &correlationId(int index) const;
    std::int64_t                sequenceNumber() const;

    const std::shared_ptr<sqei::Message> &impl() const { return d_impl; }

  private:
    std::shared_ptr<sqei::Message> d_impl;
};

class Event {
  public:
    Event() = default;
    explicit Event(std::shared_ptr<sqei::Event> impl);

    // The implementation's type when it is 1..24, else 0 (and 0 when
    // empty).
    int type() const;

    // An iterator over the messages of a SUBSCRIPTION_DATA event, with the
    // event's data, correlation callback and first-message number; for any
    // other event a contract violation and an empty pointer.
    std::shared_ptr<sqei::MessageIterator> messageIterator() const;

    // The event record's fields; the handle must not be empty.
    int                         statusCode() const;
    const std::pmr::string     &reason() const;
    const sqeat::CorrelationId &correlationId() const;
    const std::pmr::string     &groupName() const;
    const kuwb::Blob           &data() const;

    const std::shared_ptr<sqei::Event> &impl() const { return d_impl; }

  private:
    std::shared_ptr<sqei::Event> d_impl;
};

}  // namespace sqea

#endif
