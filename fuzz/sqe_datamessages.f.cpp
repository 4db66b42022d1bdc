// Data packets from the network: a fuzzed data packet (its type one of the
// four that carry data messages), split across blob buffers at fuzzed
// points, walked with the message iterator; every message's data, topic,
// tags and correlation are read, and the pre-publish scan must count the
// same messages.  Nothing may crash, overread or hang.

#include <sqei_message.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_sqe_datamessages {
namespace {

using sqep::ProtocolUtil;

// The packet bytes in buffers whose sizes cycle through `sizes`.
kuwb::Blob splitBlob(const std::string &sizes, const std::string &bytes)
{
    // The bytes are copied into each buffer, so the blob does not depend on `bytes` after the
    // return. Empty `bytes` give an empty blob.
    kuwb::Blob  blob;
    std::size_t at    = 0;
    std::size_t which = 0;
    while (at < bytes.size()) {
        // A size byte becomes 1 to 97, so 100 gives 4; the added 1 keeps a size from being zero,
        // which would stop `at` from advancing. With no sizes the packet is one buffer.
        const std::size_t size =
            sizes.empty() ? bytes.size()
                          : 1 + std::uint8_t(sizes[which++ % sizes.size()]) % 97;
        const std::size_t n = std::min(size, bytes.size() - at);
        // The array deleter is needed because a plain shared_ptr<char> would release the array
        // with `delete`.
        std::shared_ptr<char> buffer(new char[size],
                                     std::default_delete<char[]>());
        std::memcpy(buffer.get(), bytes.data() + at, n);
        // The buffer is given length n, not its allocated size, so a partly filled last one does
        // not lengthen the packet.
        blob.appendDataBuffer(kuwb::BlobBuffer(buffer, int(n)));
        at += n;
    }
    return blob;
}

// Expects a valid topic. The integer reads run on every tag whatever its length and their results
// are dropped: they are there to exercise the reads.
void readTags(const sqep::TopicBuffer &topic)
{
    const int n = topic.numTags();
    for (int i = 0; i < n; ++i) {
        ProtocolUtil::tagAsUint8(topic.data(), i, n);
        ProtocolUtil::tagAsInt16(topic.data(), i, n);
        ProtocolUtil::tagAsInt32(topic.data(), i, n);
        const int id = ProtocolUtil::tagId(topic.data(), i);
        // A peer's index need not be sorted: a miss is allowed, a wrong
        // hit is not.
        const int found = ProtocolUtil::findTag(topic.data(), id);
        // Ids may repeat, so the ids are compared and not the indexes.
        FUZZ_CHECK(found < 0 || ProtocolUtil::tagId(topic.data(), found) == id);
        FUZZ_CHECK(ProtocolUtil::tagData(topic.data(), i) + ProtocolUtil::tagLength(topic.data(), i) <=
                   topic.data() + sqep::TopicBuffer::k_SIZE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    static const int k_TYPES[] = {3, 11, 28, 30};
    const int        type      = k_TYPES[in.takeInRange(0, 3)];
    const std::string sizes = in.takeBytes(std::size_t(in.takeInRange(0, 8)));
    std::string       bytes = in.takeRest();
    // Room for the packet header goes in before the length is taken, so the length counts it: 20
    // input bytes give 28.
    bytes.insert(0, 8, '\0');
    sqep::PacketHeader header(type);
    header.setLength(std::uint32_t(bytes.size()));
    std::memcpy(&bytes[0], header.data(), 8);
    const kuwb::Blob packet = splitBlob(sizes, bytes);
    FUZZ_CHECK(packet.length() == int(bytes.size()));

    // Only valid topics with an odd id get a correlation, so messages with and without one are
    // both walked.
    const sqei::Message::CorrelationCallback correlate =
        [](std::vector<sqeat::CorrelationId> *ids, const sqep::TopicBuffer &t) {
            if (t.isValid() && t.topicId() % 2) {
                ids->emplace_back(std::int64_t(t.topicId()));
            }
        };
    sqei::MessageIterator it(packet, correlate, 7);
    std::int64_t          count = 0;
    while (it.next()) {
        // Each message must account for at least 4 bytes: a 28-byte packet allows 8 steps. The
        // count is raised inside the check, so the check must stay evaluated.
        FUZZ_CHECK(++count <= packet.length() / 4 + 1);
        const sqei::Message &message = *it.message();
        FUZZ_CHECK(message.offset() % 4 == 0);
        const sqep::TopicBuffer topic = message.topic();
        FUZZ_CHECK(topic.headerLength() <= sqep::TopicBuffer::k_SIZE);
        if (topic.isValid()) {
            readTags(topic);
        }
        kuwb::Blob payload;
        if (message.getData(&payload)) {
            FUZZ_CHECK(payload.length() == ProtocolUtil::dataLength(topic.data()));
            FUZZ_CHECK(message.offset() + ProtocolUtil::messageLength(topic.data()) <=
                       packet.length());
            std::string flat;
            kuwb::BlobUtil::copyToString(&flat, payload);
            // The header's offset and length must lead to the same bytes in the flat packet,
            // however the buffers were split.
            FUZZ_CHECK(0 == bytes.compare(std::size_t(message.offset() +
                                                      topic.headerLength()),
                                          flat.size(), flat));
        }
        for (int i = 0; i < message.numCorrelationIds(); ++i) {
            FUZZ_CHECK(message.correlationId(i).kind() ==
                       sqeat::CorrelationId::e_INT64);
        }
        // For type 28 numbering starts at the 7 given to the iterator: the first message has 7,
        // the second 8.
        FUZZ_CHECK(message.sequenceNumber() ==
                   (28 == type ? 7 + count - 1 : -1));
    }

    std::int64_t  messages = 0;
    std::int64_t  total    = 0;
    std::uint32_t key      = 0;
    // The scan must succeed even on a packet whose messages are malformed, and stop at the same
    // message as the iterator.
    FUZZ_CHECK(ProtocolUtil::scanPublishPacket(&messages, &total, &key, packet));
    FUZZ_CHECK(messages == count);
    return 0;
}

}  // namespace fuzz_sqe_datamessages
