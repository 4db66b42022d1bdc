#ifndef INCLUDED_SQEI_MESSAGE
#define INCLUDED_SQEI_MESSAGE

// The data messages of a received data packet.  `MessageIterator` walks
// the packet of a SUBSCRIPTION_DATA event (each message at a multiple of
// 4, headers checked against the packet's bounds before use) and hands out
// one `Message` per data message: its header, its data (shared with the
// packet's buffers), its sequence number (numbered up from the packet's
// first-message number in PERSISTENT_SUBSCRIPTION_DATA packets, -1 in
// others) and, looked up on first use through the correlation callback, the
// correlation ids of the subscriptions its topic matches.
//
// Thread safety: handed from the event thread to one consumer; not locked.
// The correlation callback does its own locking.
//
//   sqei::MessageIterator it(packet, correlate, firstSeqNo);
//   while (it.next()) {
//       kuwb::Blob data;
//       if (it.message()->getData(&data)) { ... }
//   }

#include <sqei_event.h>

#include <sqep_topicbuffer.h>

#include <sqeat_correlationid.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kuwb {
class Blob;
}
namespace kyrma {
class Allocator;
}

namespace sqei {

class Message {
  public:
    using CorrelationCallback = Event::CorrelationCallback;

    // The message at `offset` of `packet` whose checked header is
    // `header` (invalid when no header could be read there).
    Message(std::shared_ptr<const kuwb::Blob> packet,
            int                               offset,
            const sqep::TopicBuffer          &header,
            bool                              headerRead,
            const CorrelationCallback        &correlateCB,
            std::int64_t                      sequenceNumber,
            kyrma::Allocator                 *basicAllocator = nullptr);

    Message(const Message &)            = delete;
    Message &operator=(const Message &) = delete;

    // Replaces `*data` with the message's data bytes, sharing the packet's
    // buffers: true; false with `*data` unchanged when the message has no
    // packet or valid header, lies partly outside the packet or has no
    // data.  `data` must not be null.
    bool getData(kuwb::Blob *data) const;

    // A copy of the message's header (data-length field included); an
    // invalid buffer for an invalid message.
    sqep::TopicBuffer topic() const;

    // The correlation ids of the subscriptions matching the topic, asked
    // of the correlation callback while none are known.
    int                         numCorrelationIds() const;
    const sqeat::CorrelationId &correlationId(int index) const;

    // -1 when the packet carried none.
    std::int64_t sequenceNumber() const { return d_sequenceNumber; }

    int offset() const { return d_offset; }

  private:
    bool isValid() const;
    void correlate() const;

    mutable std::vector<sqeat::CorrelationId> d_correlationsCache;
    CorrelationCallback                       d_correlateCB;
    int                                       d_userInt1;
    int                                       d_userInt2;
    std::shared_ptr<const kuwb::Blob>         d_packet;
    int                                       d_offset;
    sqep::TopicBuffer                         d_header;
    bool                                      d_headerRead;
    std::int64_t                              d_sequenceNumber;
};

class MessageIterator {
  public:
    // Walks `packet` (a data packet; shared, not copied).  `correlateCB`
    // must not be empty.  `firstSequenceNumber` numbers the messages of a
    // PERSISTENT_SUBSCRIPTION_DATA packet; messages of other packets get
    // -1.
    MessageIterator(const kuwb::Blob                  &packet,
                    const Message::CorrelationCallback &correlateCB,
                    std::int64_t                        firstSequenceNumber,
                    kyrma::Allocator                   *basicAllocator = nullptr);

    // Moves to the next message: false when there is none (no data
    // messages, no valid header, a message length of 0).
    bool next();

    // The current message; empty before the first `next()`.
    const std::shared_ptr<Message> &message() const { return d_message; }

  private:
    kyrma::Allocator                 *d_allocator_p;
    std::shared_ptr<const kuwb::Blob> d_packet;
    int                               d_offset;
    sqep::TopicBuffer                 d_header;
    bool                              d_done;
    std::shared_ptr<Message>          d_message;
    Message::CorrelationCallback      d_correlateCB;
    std::int64_t                      d_sequenceNumber;
};

}  // namespace sqei

#endif
