/*
 * Checks that the packets built by `EventFormatter` match, byte for byte, a second encoder written
 * here with plain strings. A test adds a message header, then its data, calls `finish()` and
 * compares the flattened blob with `formatterExpected`. The fixture supplies two blob factories
 * with different buffer sizes, so input and output buffers do not line up. It also captures log
 * records, which lets the size-limit test check the exact error text.
 */
#include <sqep_eventformatter.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using sqep::EventFormatter;
using sqep::ProtocolUtil;
using sqep::TopicBuffer;

std::string formatterBytes(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// The letters repeat with period 23, which shares no factor with the 64- and 100-byte buffers.
// Bytes at the same place in neighbouring buffers therefore differ, and a chunk that is lost or
// copied twice changes the result. Length 5 gives "ABCDE".
kuwb::Blob formatterData(kuwb::BlobBufferFactory *factory, int length)
{
    std::string bytes;
    for (int i = 0; i < length; ++i) {
        bytes.push_back(char('A' + i % 23));
    }
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), length);
    return blob;
}

// Reads the total length out of the first eight bytes, so `packet` must hold at least that many.
std::uint32_t formatterLengthField(const std::string &packet)
{
    sqep::PacketHeader header;
    std::memcpy(header.data(), packet.data(), 8);
    return header.length();
}

// The packet the formatter must build for (header, data) messages.
std::string formatterExpected(
    const std::vector<std::pair<TopicBuffer, std::string>> &messages)
{
    // Eight bytes for the packet header, filled in at the end, and four that stay zero.
    std::string packet(12, '\0');
    for (const auto &m : messages) {
        // Padding goes in front of each message, so a message starts at a multiple of 4 whatever
        // the size of the one before it. After a 5-byte message at offset 12 the packet is 12 + 8
        // + 5 = 25 bytes, and the next one starts at 28.
        packet.resize((packet.size() + 3) & ~std::size_t(3), '\0');
        std::string header(m.first.data(), std::size_t(m.first.headerLength()));
        // The length is patched into the string copy, which leaves the caller's `TopicBuffer` as
        // it was.
        ProtocolUtil::setDataLength(&header[0], int(m.second.size()));
        packet += header + m.second;
    }
    // The last message is padded too, and this must come before the length is stored because the
    // length field counts the padding.
    packet.resize((packet.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(sqep::PacketType::e_PUBLISH_REQ);
    header.setLength(std::uint32_t(packet.size()));
    packet.replace(0, 8, header.data(), 8);
    return packet;
}

// Shared set-up for the tests. `d_observer` is declared before `d_manager`, whose constructor
// receives its address, so it is built first and destroyed last.
class EventFormatterTest : public ::testing::Test {
  protected:
    EventFormatterTest()
    : d_manager(&d_observer, levels())
    , d_factory(64)
    , d_dataFactory(100)
    {
        d_topic.reset(42);
    }

    // Static because the constructor calls it from the initializer list, before the object is
    // complete.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // Collects the messages logged under "SQE.P". The call is itself a check: a record there with
    // a severity other than error fails the test.
    std::vector<std::string> records() const
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "SQE.P") {
                EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
                result.push_back(p.message);
            }
        }
        return result;
    }

    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    kuwb::PooledBlobBufferFactory d_factory;
    kuwb::PooledBlobBufferFactory d_dataFactory;
    TopicBuffer                   d_topic;
};

// A packet without messages is still 12 bytes long. Calling `finish()` a second time must give the
// same bytes again.
TEST_F(EventFormatterTest, EmptyPacket)
{
    EventFormatter formatter(&d_factory);
    EXPECT_EQ(12, formatter.length());
    EXPECT_EQ(formatterExpected({}), formatterBytes(formatter.finish()));
    // The explicit size 12 is needed because the literal contains null bytes, at which a plain
    // conversion would stop.
    EXPECT_EQ(std::string("\0\0\0\x0c\0\x03\0\0\0\0\0\0", 12),
              formatterBytes(formatter.finish()));
}

TEST_F(EventFormatterTest, OneMessage)
{
    EventFormatter formatter(&d_factory);
    formatter.addMessageHeader(d_topic);
    // A header alone does not count in `length()`; it shows up together with its data as 12 + 8 +
    // 5 = 25. The padding up to 28 appears only in the finished packet.
    EXPECT_EQ(12, formatter.length());
    ASSERT_EQ(0, formatter.addMessageData(formatterData(&d_dataFactory, 5)));
    EXPECT_EQ(25, formatter.length());
    const std::string packet = formatterBytes(formatter.finish());
    ASSERT_EQ(28u, packet.size());
    EXPECT_EQ(28u, formatterLengthField(packet));
    EXPECT_EQ(0x03, packet[5]);
    EXPECT_EQ(std::string(4, '\0'), packet.substr(8, 4));
    EXPECT_EQ(5, ProtocolUtil::dataLength(packet.data() + 12));
    EXPECT_EQ(42u, ProtocolUtil::topicId(packet.data() + 12));
    EXPECT_EQ("ABCDE", packet.substr(20, 5));
    EXPECT_EQ(std::string(3, '\0'), packet.substr(25));
    EXPECT_EQ(1, formatter.numMessages());
}

// The second message carries a version and a tag, so its header is 12 + 2 + 7 = 21 bytes. With
// `first` 63 the first message ends at 83 and the second must start at 84.
TEST_F(EventFormatterTest, SeveralMessagesAndBufferBoundaries)
{
    // Sizes that end on a boundary, one past it, and cross the 64-byte
    // output buffers.
    TopicBuffer tagged;
    tagged.reset(7);
    ProtocolUtil::setVersion(tagged.data(), ProtocolUtil::versionWord(2, 1));
    ProtocolUtil::addTag(tagged.data(), "tagdata", 7, 3);
    for (int first : {0, 4, 5, 63, 200, 1023}) {
        EventFormatter formatter(&d_factory);
        formatter.addMessageHeader(d_topic);
        ASSERT_EQ(0, formatter.addMessageData(formatterData(&d_dataFactory, first)));
        formatter.addMessageHeader(tagged);
        ASSERT_EQ(0, formatter.addMessageData(formatterData(&d_dataFactory, 9)));
        const std::string packet = formatterBytes(formatter.finish());
        std::string       a;
        kuwb::BlobUtil::copyToString(&a, formatterData(&d_dataFactory, first));
        std::string b;
        kuwb::BlobUtil::copyToString(&b, formatterData(&d_dataFactory, 9));
        EXPECT_EQ(formatterExpected({{d_topic, a}, {tagged, b}}), packet) << first;
        EXPECT_EQ(packet.size(), formatterLengthField(packet)) << first;
        EXPECT_EQ(2, formatter.numMessages());
    }
}

TEST_F(EventFormatterTest, LargeDataIsSharedWithIdenticalBytes)
{
    // 1023 and 1024 lie on either side of the size from which data buffers are shared instead of
    // copied.
    for (int size : {1023, 1024, 5000}) {
        const kuwb::Blob data = formatterData(&d_dataFactory, size);
        EventFormatter   formatter(&d_factory);
        formatter.addMessageHeader(d_topic);
        ASSERT_EQ(0, formatter.addMessageData(data));
        const kuwb::Blob &packet = formatter.finish();
        EXPECT_EQ(formatterExpected({{d_topic, formatterBytes(data)}}),
                  formatterBytes(packet))
            << size;
        // Sharing is proved by address: one output buffer that points at the same memory as an
        // input buffer is enough. `data` stays alive during the comparison, so the addresses
        // belong to live buffers.
        bool shared = false;
        for (int i = 0; i < packet.numDataBuffers(); ++i) {
            for (int j = 0; j < data.numDataBuffers(); ++j) {
                shared = shared || packet.buffer(i).data() == data.buffer(j).data();
            }
        }
        EXPECT_EQ(size >= 1024, shared) << size;
    }
}

TEST_F(EventFormatterTest, SizeLimit)
{
    EventFormatter formatter(&d_factory);
    formatter.addMessageHeader(d_topic);
    // 65535 is the largest value the 16-bit data length field can hold; it must be accepted
    // without a log record.
    EXPECT_EQ(0, formatter.addMessageData(formatterData(&d_dataFactory, 65535)));
    EXPECT_TRUE(records().empty());

    formatter.addMessageHeader(d_topic);
    // Taken after the header was added, so the comparison below shows that refused data leaves the
    // length alone.
    const int before = formatter.length();
    EXPECT_EQ(1, formatter.addMessageData(formatterData(&d_dataFactory, 65536)));
    EXPECT_EQ(before, formatter.length());
    EXPECT_EQ(std::vector<std::string>{
                  "Failed to add message to the event formatter [error: "
                  "message is too big, messageLength: 65536, "
                  "maxMessageLength: 65535]"},
              records());
}

// A header that never receives data must still be written, with data length 0: 12 + 11 = 23 bytes,
// padded to 24. After `reset()` the same formatter must build a packet with no trace of the
// earlier tagged message.
TEST_F(EventFormatterTest, HeaderWithoutDataAndReset)
{
    EventFormatter formatter(&d_factory);
    TopicBuffer    tagged;
    tagged.reset(9);
    ProtocolUtil::addTag(tagged.data(), "x", 1, 1);  // 11-byte header
    formatter.addMessageHeader(tagged);
    const std::string packet = formatterBytes(formatter.finish());
    EXPECT_EQ(formatterExpected({{tagged, ""}}), packet);
    EXPECT_EQ(0u, packet.size() % 4);

    formatter.reset();
    EXPECT_EQ(0, formatter.numMessages());
    formatter.addMessageHeader(d_topic);
    ASSERT_EQ(0, formatter.addMessageData(formatterData(&d_dataFactory, 3)));
    EXPECT_EQ(formatterExpected({{d_topic, "ABC"}}),
              formatterBytes(formatter.finish()));
}

}  // namespace
