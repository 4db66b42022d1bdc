/*
 * Builds data packets in memory, walks them with MessageIterator and checks what each Message
 * hands out. A test adds messages to a MessageTestPacket, may damage the raw bytes, and then calls
 * blob(), which writes the packet header over the first 8 bytes and cuts the result into small
 * buffers, so that messages cross buffer borders. The contract test swaps in a process-wide
 * handler that records violated conditions and puts the old one back afterwards.
 */
#include <sqei_message.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sqei::Message;
using sqei::MessageIterator;
using sqep::ProtocolUtil;
using sqep::TopicBuffer;

// A data packet built byte by byte, then cut into 7-byte buffers.
class MessageTestPacket {
  public:
    // A type whose dataOffset() is negative gets a 12-byte start, so that control packets can be
    // built too. The start stays zero until blob() fills in the packet header.
    explicit MessageTestPacket(int type)
    : d_factory(7)
    , d_type(type)
    , d_bytes(std::size_t(ProtocolUtil::dataOffset(type) < 0
                              ? 12
                              : ProtocolUtil::dataOffset(type)),
              '\0')
    {
    }

    // Pads to a multiple of 4, appends header and data and returns the offset where the message
    // starts. After a first message at 12, an 8-byte header and "hello" end at 25, so the next
    // message starts at 28.
    int add(const TopicBuffer &topic, const std::string &data)
    {
        d_bytes.resize((d_bytes.size() + 3) & ~std::size_t(3), '\0');
        const int   at = int(d_bytes.size());
        std::string header(topic.data(), std::size_t(topic.headerLength()));
        ProtocolUtil::setDataLength(&header[0], int(data.size()));
        d_bytes += header + data;
        return at;
    }

    std::string &bytes() { return d_bytes; }

    // Works on a copy of the bytes, so a test can edit through bytes() and call this again. The
    // padding is added before setLength(), so that the packet header counts it.
    kuwb::Blob blob()
    {
        std::string framed = d_bytes;
        framed.resize((framed.size() + 3) & ~std::size_t(3), '\0');
        sqep::PacketHeader header(d_type);
        header.setLength(std::uint32_t(framed.size()));
        framed.replace(0, 8, header.data(), 8);
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, framed.data(), int(framed.size()));
        return blob;
    }

  private:
    kuwb::PooledBlobBufferFactory d_factory;
    int                           d_type;
    std::string                   d_bytes;
};

TopicBuffer messageTestTopic(std::uint32_t id, const std::string &tag = "")
{
    TopicBuffer topic;
    topic.reset(id);
    if (!tag.empty()) {
        ProtocolUtil::addTag(topic.data(), tag.data(), int(tag.size()), 1);
    }
    return topic;
}

std::string messageTestData(const Message &message)
{
    kuwb::Blob data;
    if (!message.getData(&data)) {
        return "<none>";
    }
    std::string result;
    kuwb::BlobUtil::copyToString(&result, data);
    return result;
}

// Matches no subscription. A real callback is needed even where correlation is not tested, since
// the iterator's contract refuses an empty one.
const Message::CorrelationCallback messageTestNoOne =
    [](std::vector<sqeat::CorrelationId> *, const TopicBuffer &) {};

TEST(SqeiMessage, WalksTheMessagesOfAPacket)
{
    MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    EXPECT_EQ(12, packet.add(messageTestTopic(5), "hello"));
    EXPECT_EQ(28, packet.add(messageTestTopic(6, "tagv"), "worlds!"));
    // A message with no data is still visited by the walk; only getData() reports that there is
    // nothing.
    packet.add(messageTestTopic(7), "");
    const kuwb::Blob blob = packet.blob();

    MessageIterator it(blob, messageTestNoOne, 100);
    EXPECT_FALSE(it.message());
    std::vector<std::uint32_t> topics;
    std::vector<std::string>   data;
    std::vector<std::int64_t>  sequence;
    while (it.next()) {
        topics.push_back(it.message()->topic().topicId());
        data.push_back(messageTestData(*it.message()));
        sequence.push_back(it.message()->sequenceNumber());
    }
    EXPECT_EQ((std::vector<std::uint32_t>{5, 6, 7}), topics);
    EXPECT_EQ((std::vector<std::string>{"hello", "worlds!", "<none>"}), data);
    EXPECT_EQ((std::vector<std::int64_t>{-1, -1, -1}), sequence);
    EXPECT_FALSE(it.next());
}

TEST(SqeiMessage, PersistentMessagesAreNumbered)
{
    MessageTestPacket packet(sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA);
    EXPECT_EQ(16, packet.add(messageTestTopic(1), "a"));
    packet.add(messageTestTopic(2), "b");
    packet.add(messageTestTopic(3), "c");
    MessageIterator it(packet.blob(), messageTestNoOne, 100);
    std::vector<std::int64_t> sequence;
    while (it.next()) {
        sequence.push_back(it.message()->sequenceNumber());
    }
    EXPECT_EQ((std::vector<std::int64_t>{100, 101, 102}), sequence);
}

TEST(SqeiMessage, HeaderAndData)
{
    MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    const TopicBuffer topic = messageTestTopic(9, "xyz");
    packet.add(topic, std::string(30, 'd'));
    const kuwb::Blob blob = packet.blob();
    MessageIterator  it(blob, messageTestNoOne, -1);
    ASSERT_TRUE(it.next());
    const TopicBuffer copy = it.message()->topic();
    EXPECT_EQ(9u, copy.topicId());
    EXPECT_EQ(30, ProtocolUtil::dataLength(copy.data()));
    EXPECT_EQ(topic.headerLength(), copy.headerLength());
    // The first two bytes are left out because the data length written by add() makes them differ:
    // 0 in the topic, 30 in the copy.
    EXPECT_EQ(std::string(topic.data() + 2, std::size_t(topic.headerLength() - 2)),
              std::string(copy.data() + 2, std::size_t(copy.headerLength() - 2)));

    // The data shares the packet's buffers.
    kuwb::Blob data;
    ASSERT_TRUE(it.message()->getData(&data));
    EXPECT_EQ(30, data.length());
    bool shared = false;
    for (int i = 0; i < data.numDataBuffers(); ++i) {
        for (int j = 0; j < blob.numBuffers(); ++j) {
            const char *at    = data.buffer(i).data();
            const char *begin = blob.buffer(j).data();
            shared = shared || (at >= begin && at < begin + blob.buffer(j).size());
        }
    }
    EXPECT_TRUE(shared);
}

TEST(SqeiMessage, DataOutsideThePacketIsNotTaken)
{
    MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    packet.add(messageTestTopic(4), "abcdef");
    // Offset 12 is the first message. Its header still lies inside the 28-byte packet, so next()
    // succeeds, but 12 + 8 + 500 = 520 is far past the end.
    ProtocolUtil::setDataLength(&packet.bytes()[12], 500);
    MessageIterator it(packet.blob(), messageTestNoOne, -1);
    ASSERT_TRUE(it.next());
    // The target is filled first, so that the test can tell an untouched blob from one emptied on
    // failure.
    kuwb::PooledBlobBufferFactory factory(8);
    kuwb::Blob                    data(&factory);
    kuwb::BlobUtil::appendBytes(&data, "keep", 4);
    EXPECT_FALSE(it.message()->getData(&data));
    std::string kept;
    kuwb::BlobUtil::copyToString(&kept, data);
    EXPECT_EQ("keep", kept);
    EXPECT_FALSE(it.next());  // the next message would start past the end
}

TEST(SqeiMessage, MalformedHeadersEndTheWalk)
{
    // Crafted headers a peer could send: F below 8, a header longer than
    // the topic buffer, end offsets that decrease.
    const std::vector<std::function<void(char *)>> k_FAULTS = {
        [](char *h) { ProtocolUtil::setFixedHeaderSize(h, 2); },
        [](char *h) { ProtocolUtil::setFixedHeaderSize(h, 1023); },
        [](char *h) { h[8 + 3] = 1; },
    };
    for (std::size_t i = 0; i < k_FAULTS.size(); ++i) {
        MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
        packet.add(messageTestTopic(1), "first");
        TopicBuffer two;
        two.reset(2);
        // Two tags of 3 and 2 bytes give the header two end offsets. The third fault sets the
        // second one, at byte 8 + 3, to 1, which is below the 3 where the first tag ends.
        ProtocolUtil::addTag(two.data(), "abc", 3, 1);
        ProtocolUtil::addTag(two.data(), "de", 2, 2);
        const int at = packet.add(two, "second");
        // The extra zeros keep a 1023-byte header inside the packet, so that it is refused for
        // being longer than the topic buffer and not for running past the packet's end.
        packet.bytes().append(1500, '\0');
        k_FAULTS[i](&packet.bytes()[std::size_t(at)]);
        MessageIterator it(packet.blob(), messageTestNoOne, -1);
        ASSERT_TRUE(it.next()) << i;
        EXPECT_EQ(1u, it.message()->topic().topicId()) << i;
        EXPECT_FALSE(it.next()) << i;
    }

    // A topic id of 0xFFFFFFFF is read but treated as invalid.
    MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    packet.add(messageTestTopic(0xFFFFFFFFu), "zz");
    // The lengths in the invalid message's header are still good enough to step over it, so this
    // one is reached.
    packet.add(messageTestTopic(3), "ok");
    MessageIterator it(packet.blob(), messageTestNoOne, -1);
    ASSERT_TRUE(it.next());
    EXPECT_FALSE(it.message()->topic().isValid());
    EXPECT_EQ("<none>", messageTestData(*it.message()));
    ASSERT_TRUE(it.next());
    EXPECT_EQ("ok", messageTestData(*it.message()));

    // Control packets and short blobs carry no messages.
    MessageTestPacket control(sqep::PacketType::e_MESSAGE_ACK);
    EXPECT_FALSE(MessageIterator(control.blob(), messageTestNoOne, -1).next());
    EXPECT_FALSE(MessageIterator(kuwb::Blob(), messageTestNoOne, -1).next());
}

TEST(SqeiMessage, CorrelationIsLazyAndCached)
{
    MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    packet.add(messageTestTopic(5), "a");
    packet.add(messageTestTopic(6), "b");
    int                              calls = 0;
    std::vector<std::uint32_t>       asked;
    const Message::CorrelationCallback correlate =
        [&](std::vector<sqeat::CorrelationId> *ids, const TopicBuffer &topic) {
            ++calls;
            asked.push_back(topic.topicId());
            if (5 == topic.topicId()) {
                ids->emplace_back(std::int64_t(50));
                ids->emplace_back(std::int64_t(51));
            }
        };
    MessageIterator it(packet.blob(), correlate, -1);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(0, calls);
    // The first request runs the callback and caches 50 and 51; the later ones are answered from
    // the cache, so the count stays at 1.
    EXPECT_EQ(2, it.message()->numCorrelationIds());
    EXPECT_EQ(sqeat::CorrelationId(std::int64_t(51)),
              it.message()->correlationId(1));
    EXPECT_EQ(2, it.message()->numCorrelationIds());
    EXPECT_EQ(1, calls);

    ASSERT_TRUE(it.next());  // matches nobody: asked every time
    EXPECT_EQ(0, it.message()->numCorrelationIds());
    EXPECT_EQ(0, it.message()->numCorrelationIds());
    // One call for topic 5 and two for topic 6: an empty result is not remembered as an answer.
    EXPECT_EQ(3, calls);
    EXPECT_EQ((std::vector<std::uint32_t>{5, 6, 6}), asked);
}

std::vector<std::string> messageTestViolations;

// The handler is a plain function pointer and can't capture, so it records into a global. It
// returns, which lets the code after a failed check run on and be tested as well.
void messageTestRecord(const char *text, const char *, int)
{
    messageTestViolations.push_back(text);
}

TEST(SqeiMessage, Contracts)
{
    const auto previous = kyrs::Assert::setViolationHandler(&messageTestRecord);
    messageTestViolations.clear();
    MessageTestPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    packet.add(messageTestTopic(5), "a");
    {
        MessageIterator it(packet.blob(), messageTestNoOne, -1);
        ASSERT_TRUE(it.next());
        EXPECT_FALSE(it.message()->getData(nullptr));
        it.message()->correlationId(0);
    }
    // An empty callback breaks the contract twice, at construction and on first use. As the
    // handler returns, the call then goes ahead and the empty std::function throws.
    MessageIterator empty(packet.blob(), Message::CorrelationCallback(), -1);
    ASSERT_TRUE(empty.next());
    EXPECT_THROW(empty.message()->numCorrelationIds(), std::bad_function_call);
    kyrs::Assert::setViolationHandler(previous);
    // These are the checked expressions as the code spells them, in the order they failed, so
    // renaming a parameter or member there changes the expected text.
    EXPECT_EQ((std::vector<std::string>{"data",
                                        "(int)d_correlationsCache.size() > index",
                                        "correlateCB", "d_correlateCB"}),
              messageTestViolations);
}

}  // namespace
