/*
 * Builds a publish packet piece by piece in a current buffer that moves to the blob when it is
 * full, when large data is shared or when the packet is finished. The bytes written are thus those
 * moved plus the position in the current buffer; a staged topic header is not counted until it is
 * written. Calls go header, data, header, data, then `finish`, and `reset` before the next packet.
 * The start of the first buffer stays reachable through a raw pointer, so the length can be
 * patched at any point.
 */
#include <sqep_eventformatter.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicparser.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>

namespace sqep {
namespace {

KIVL_LOG_SET_CATEGORY("SQE.P");

// Data at least this long is shared rather than copied.
constexpr int k_EVENT_FORMATTER_SHARE_LENGTH = 1024;

}  // namespace

EventFormatter::EventFormatter(kuwb::BlobBufferFactory *factory,
                               kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_blob(factory, d_allocator_p)
, d_position(0)
, d_movedLength(0)
, d_stagedLength(0)
, d_messageOffset(0)
, d_packetHeader_p(nullptr)
, d_reserved_p(nullptr)
, d_numMessages(0)
, d_packetType(PacketType::e_PUBLISH_REQ)
{
    // Uses `d_packetType` and the factory, so it has to run after the initializers. It also
    // fetches the first buffer.
    reset();
}

// Replaces `d_current` without saving it; callers first hand any written bytes to the blob.
void EventFormatter::takeBuffer()
{
    d_factory_p->allocate(&d_current);
    d_position = 0;
}

void EventFormatter::moveCurrentToBlob()
{
    if (d_current.data() && d_position > 0) {
        kuwb::BlobBuffer used(d_current);
        // Trims the buffer to the bytes written, or its unused tail would become part of the
        // packet. `length()` stays the same, as the count only changes from `d_position` to
        // `d_movedLength`.
        used.setSize(d_position);
        d_blob.appendDataBuffer(std::move(used));
        d_movedLength += d_position;
    }
    d_current.reset();
    d_position = 0;
}

void EventFormatter::reset()
{
    d_blob.removeAll();
    d_movedLength = 0;
    if (!d_current.data()) {
        takeBuffer();
    }
    // The header and the four zeros are written with plain copies through raw pointers, so all 12
    // bytes must lie in one buffer.
    KYRS_ASSERT_OPT(d_current.size() >= 12);
    d_position       = 0;
    d_packetHeader_p = d_current.data();
    d_reserved_p     = d_current.data() + PacketHeader::k_SIZE;
    PacketHeader header(d_packetType);
    header.setLength(12);
    std::memcpy(d_packetHeader_p, header.data(), PacketHeader::k_SIZE);
    std::memset(d_reserved_p, 0, 4);
    d_position      = 12;
    d_stagedLength  = 0;
    d_messageOffset = 0;
    d_numMessages   = 0;
}

void EventFormatter::updateLengthField()
{
    PacketHeader header(d_packetType);
    header.setLength(std::uint32_t(length()));
    // Copies only the 4 length bytes. The first buffer may be in the blob by now, which shares its
    // memory, so the pointer still reaches the packet.
    std::memcpy(d_packetHeader_p, header.data(), 4);
}

// Spreads the bytes over as many buffers as needed. With 16-byte buffers and 12 bytes used,
// writing 10 puts 4 in the first and 6 in a new one, and `length()` becomes 22.
void EventFormatter::writeBytes(const char *bytes, int length)
{
    while (length > 0) {
        if (!d_current.data() || d_position == d_current.size()) {
            if (d_current.data()) {
                d_blob.appendDataBuffer(d_current);
                d_movedLength += d_current.size();
            }
            takeBuffer();
        }
        const int n = std::min(length, d_current.size() - d_position);
        std::memcpy(d_current.data() + d_position, bytes, std::size_t(n));
        d_position += n;
        bytes += n;
        length -= n;
    }
    updateLengthField();
}

// Counts from `length()`, which leaves out staged bytes, so `writeStaged` has to run first.
void EventFormatter::pad()
{
    static const char k_ZEROS[4] = {0, 0, 0, 0};
    const int         n          = (4 - length() % 4) % 4;
    if (n) {
        writeBytes(k_ZEROS, n);
    }
}

void EventFormatter::writeStaged()
{
    if (d_stagedLength) {
        const int n    = d_stagedLength;
        d_stagedLength = 0;
        writeBytes(d_staged, n);
    }
}

void EventFormatter::addMessageHeader(const TopicBuffer &topic)
{
    // A header still staged here belongs to a message that got no data. It must go out before the
    // padding, which aligns the start of the new message.
    writeStaged();
    pad();
    d_messageOffset = length();
    d_stagedLength  = std::min(topic.headerLength(), TopicBuffer::k_SIZE);
    std::memcpy(d_staged, topic.data(), std::size_t(d_stagedLength));
    ++d_numMessages;
    updateLengthField();
}

int EventFormatter::addMessageData(const kuwb::Blob &data)
{
    // Checked before anything is touched, so the header stays staged after a refusal.
    if (data.length() > k_MAX_MESSAGE_LENGTH) {
        KIVL_LOG_ERROR << "Failed to add message to the event formatter "
                       << "[error: message is too big"
                       << ", messageLength: " << data.length()
                       << ", maxMessageLength: " << k_MAX_MESSAGE_LENGTH
                       << "]";
        return 1;
    }
    KYRS_ASSERT_OPT(d_stagedLength > 0);
    if (d_stagedLength <= 0) {
        return 1;
    }
    TopicParser header(d_staged);
    // Edits the staged bytes in place, which is possible only until `writeStaged` has copied them
    // out.
    header.setDataLength(header.dataLength() + data.length());
    writeStaged();
    if (data.length() >= k_EVENT_FORMATTER_SHARE_LENGTH) {
        // The blob keeps its buffers in order, so the bytes written so far, topic header included,
        // must go in ahead of the shared data. Data of 1023 bytes still takes the copying path
        // below.
        moveCurrentToBlob();
        kuwb::BlobUtil::append(&d_blob, data);
        // `append` bypasses `writeBytes`, so the count and the length field are brought up to date
        // by hand.
        d_movedLength += data.length();
        updateLengthField();
        return 0;
    }
    const int numBuffers = data.numDataBuffers();
    for (int i = 0; i < numBuffers; ++i) {
        // The last data buffer may be only partly filled, so its size would count too much.
        const int n = i + 1 == numBuffers ? data.lastDataBufferLength()
                                          : data.buffer(i).size();
        writeBytes(data.buffer(i).data(), n);
    }
    return 0;
}

// The blob returned is the formatter's own member and is emptied by the next `reset`.
kuwb::Blob &EventFormatter::finish()
{
    // The staged header goes out before the final pad, so that the packet
    // ends on a multiple of 4 even when its last message has no data.
    writeStaged();
    pad();
    moveCurrentToBlob();
    return d_blob;
}

}  // namespace sqep
