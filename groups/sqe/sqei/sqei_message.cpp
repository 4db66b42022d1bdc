/*
 * Walks the messages of a packet and gives access to each one's data, topic and correlation ids.
 * The iterator keeps one shared copy of the packet blob; each successful `next` makes a new
 * message from that pointer, an offset and a copy of the header, so a message stays usable after
 * the iterator moves on or is gone. Correlation ids are looked up through the callback on first
 * use and then cached.
 */
#include <sqei_message.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <memory_resource>

namespace sqei {

Message::Message(std::shared_ptr<const kuwb::Blob> packet,
                 int                               offset,
                 const sqep::TopicBuffer          &header,
                 bool                              headerRead,
                 const CorrelationCallback        &correlateCB,
                 std::int64_t                      sequenceNumber,
                 kyrma::Allocator *)
: d_correlateCB(correlateCB)
, d_userInt1(0)
, d_userInt2(0)
, d_packet(std::move(packet))
, d_offset(offset)
, d_header(header)
, d_headerRead(headerRead)
, d_sequenceNumber(sequenceNumber)
{
    (void)d_userInt1;
    (void)d_userInt2;
}

bool Message::isValid() const
{
    return d_packet && d_offset >= 0 && d_headerRead && d_header.isValid();
}

bool Message::getData(kuwb::Blob *data) const
{
    KYRS_ASSERT_OPT(data);
    if (!data || !isValid()) {
        return false;
    }
    const char *h          = d_header.data();
    const int   dataLength = sqep::ProtocolUtil::dataLength(h);
    const int   length     = sqep::ProtocolUtil::messageLength(h);
    // A message without data, or one cut off by the end of the packet, is refused before `data` is
    // touched, so the caller's blob keeps its content on failure.
    if (0 == dataLength || d_packet->length() - d_offset < length) {
        return false;
    }
    data->removeAll();
    kuwb::BlobUtil::append(data, *d_packet,
                           d_offset + sqep::ProtocolUtil::headerLength(h),
                           dataLength);
    return true;
}

sqep::TopicBuffer Message::topic() const
{
    if (!isValid() || sqep::ProtocolUtil::messageLength(d_header.data()) <= 0) {
        return sqep::TopicBuffer();
    }
    return d_header;
}

void Message::correlate() const
{
    // An empty result is not remembered: if the callback finds no ids, the next call asks it
    // again.
    if (!d_correlationsCache.empty()) {
        return;
    }
    KYRS_ASSERT_OPT(d_correlateCB);
    d_correlateCB(&d_correlationsCache, topic());  // empty: throws
}

int Message::numCorrelationIds() const
{
    correlate();
    return int(d_correlationsCache.size());
}

const sqeat::CorrelationId &Message::correlationId(int index) const
{
    correlate();
    KYRS_ASSERT_OPT((int)d_correlationsCache.size() > index);
    if (index < 0 || index >= int(d_correlationsCache.size())) {
        // An index out of range gets a reference to this static object, which stays valid for the
        // caller.
        static const sqeat::CorrelationId k_NONE;
        return k_NONE;
    }
    return d_correlationsCache[std::size_t(index)];
}

MessageIterator::MessageIterator(
    const kuwb::Blob                   &packet,
    const Message::CorrelationCallback &correlateCB,
    std::int64_t                        firstSequenceNumber,
    kyrma::Allocator                   *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_packet(std::allocate_shared<kuwb::Blob>(
      std::pmr::polymorphic_allocator<kuwb::Blob>(d_allocator_p), packet))
, d_offset(-1)
, d_done(false)
, d_correlateCB(correlateCB)
, d_sequenceNumber(-1)
{
    KYRS_ASSERT_OPT(correlateCB);
    if (packet.length() >= sqep::PacketHeader::k_SIZE) {
        sqep::PacketHeader header;
        kuwb::BlobUtil::copyOut(header.data(), packet,
                                sqep::PacketHeader::k_SIZE);
        // Only this packet type is numbered; for others -1 stays and marks messages without a
        // sequence number.
        if (sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA == header.type()) {
            d_sequenceNumber = firstSequenceNumber;
        }
    }
}

bool MessageIterator::next()
{
    if (d_done) {
        return false;
    }
    // A negative `d_offset` means no message has been read yet. Later steps rely on `d_header`
    // still holding the previous message's header to find the next one.
    const int offset = d_offset < 0
                           ? sqep::ProtocolUtil::dataOffset(*d_packet)
                           : sqep::ProtocolUtil::nextMessageOffset(
                                 d_offset, d_header.data());
    if (offset < 0 ||
        !sqep::ProtocolUtil::readMessageHeader(d_header.data(), *d_packet,
                                               offset) ||
        sqep::ProtocolUtil::messageLength(d_header.data()) <= 0) {
        // The end is final, and `d_message` still holds the last message read.
        d_done = true;
        return false;
    }
    d_offset = offset;
    std::int64_t sequenceNumber = -1;
    if (-1 != d_sequenceNumber) {
        // With a first number of 10, successive messages get 10, 11 and 12.
        sequenceNumber = d_sequenceNumber++;
    }
    d_message = std::allocate_shared<Message>(
        std::pmr::polymorphic_allocator<Message>(d_allocator_p), d_packet,
        offset, d_header, true, d_correlateCB, sequenceNumber, d_allocator_p);
    return true;
}

}  // namespace sqei
