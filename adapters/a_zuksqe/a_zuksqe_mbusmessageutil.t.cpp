/*
 * Tests the conversion on packets assembled in memory, with log output caught by an observer. A
 * test fills the fixture's two maps, topic id to correlation ids and Int64 id to tag table, adds
 * topics and data to a Packet, and calls convert. That runs a real MessageIterator over the
 * packet, with the first map supplying the ids and the second serving as the service lookup. Both
 * maps must be filled before convert is called, since they are read during the walk. One test
 * skips the packet and calls decodeTopicTags directly.
 */
#include <a_zuksqe_mbusmessageutil.h>

#include <sqei_message.h>

#include <sqep_brokermsgenum.h>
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

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace a_zuksqe_mbusmessageutil_test {
namespace {

using a_zuksqe::MBUSMessage;
using a_zuksqe::MBUSMessageUtil;
using a_zuksqe::MBUSTopicTag;
using sqep::ProtocolUtil;
using sqep::TopicBuffer;
typedef sqep_brokermsg::TagType TT;
typedef sqeat::CorrelationId    Id;

// A data packet built byte by byte, cut into 5-byte buffers.
class Packet {
  public:
    // The 12 zero bytes hold the place of the packet header; blob() later writes the real header
    // over the first 8. Buffers of 5 bytes make headers and payloads straddle buffer boundaries.
    Packet() : d_factory(5), d_bytes(12, '\0') {}

    void add(const TopicBuffer &topic, const std::string &data)
    {
        // Pads the previous message to a multiple of 4 before the next begins: a size of 31
        // becomes 34 & ~3 = 32. The padding is not counted in that message's data length.
        d_bytes.resize((d_bytes.size() + 3) & ~std::size_t(3), '\0');
        std::string header(topic.data(), std::size_t(topic.headerLength()));
        // The length is written into a copy of the header, so the caller's topic stays unchanged.
        ProtocolUtil::setDataLength(&header[0], int(data.size()));
        d_bytes += header + data;
    }

    kuwb::Blob blob()
    {
        // Works on a copy, so d_bytes keeps its unpadded end and more messages could still be
        // added.
        std::string framed = d_bytes;
        framed.resize((framed.size() + 3) & ~std::size_t(3), '\0');
        sqep::PacketHeader header(sqep::PacketType::e_SUBSCRIPTION_DATA);
        // Set after the padding, so the packet length covers the trailing zero bytes too.
        header.setLength(std::uint32_t(framed.size()));
        framed.replace(0, 8, header.data(), 8);
        // The buffers come from d_factory, so the Packet should outlive the blob and any payload
        // that shares its buffers. The tests declare the packet before the messages for that order
        // of destruction.
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, framed.data(), int(framed.size()));
        return blob;
    }

  private:
    kuwb::PooledBlobBufferFactory d_factory;
    std::string                   d_bytes;
};

TopicBuffer topic(std::uint32_t id)
{
    TopicBuffer buffer;
    buffer.reset(id);
    return buffer;
}

void addTag(TopicBuffer *buffer, int id, const std::string &bytes)
{
    // A fatal assertion needs a function returning void, and it leaves this helper only; the
    // calling test runs on.
    ASSERT_EQ(0, ProtocolUtil::addTag(buffer->data(), bytes.data(), int(bytes.size()), id));
}

// A tag table backed by a map. tagName uses at(), which throws for an unknown id, so a decoder
// that asked for a name before checking the type would fail the test.
struct Table : a_zuksqe::MBUSTagTable {
    std::map<int, std::pair<int, std::string>> tags;   // id -> type, name
    int tagType(int id) const override
    {
        auto found = tags.find(id);
        return found == tags.end() ? -1 : found->second.first;
    }
    std::string tagName(int id) const override { return tags.at(id).second; }
};

std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

struct Converting : ::testing::Test {
    // Declared before the logger manager, which is given its address, so that it is destroyed
    // after it.
    kivl_TestObserver                   observer;
    std::unique_ptr<kivl_LoggerManager> logging;
    std::map<std::uint32_t, std::vector<Id>> subscribers;   // topic id -> ids
    std::map<std::int64_t, const Table *>    services;      // Int64 id -> table
    Table                                    quotes;
    Table                                    trades;

    Converting()
    {
        kivl_LoggerManagerConfiguration config;
        config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        logging.reset(new kivl_LoggerManager(&observer, config));
        // Both tables use the same ids and names with different types, so the decoded kind shows
        // which table was used: a 2-byte "venue" is e_INTEGER by quotes and e_INT64 by trades.
        quotes.tags = {{1, {TT::e_STRING, "symbol"}}, {2, {TT::e_INT, "venue"}}};
        trades.tags = {{1, {TT::e_BLOB, "symbol"}}, {2, {TT::e_LONGLONG, "venue"}}};
    }

    std::vector<MBUSMessage> convert(Packet &packet)
    {
        const kuwb::Blob      blob = packet.blob();
        sqei::MessageIterator iterator(
            blob,
            [this](std::vector<Id> *ids, const TopicBuffer &header) {
                // A topic id without an entry leaves the ids as they were handed in, which is how
                // a test gets a message nobody subscribed to.
                auto found = subscribers.find(header.topicId());
                if (found != subscribers.end()) {
                    *ids = found->second;
                }
            },
            -1);
        std::vector<MBUSMessage> result;
        MBUSMessageUtil::convertMessages(&result, &iterator,
                                         [this](const Id &id) -> const a_zuksqe::MBUSTagTable * {
                                             // The kind is checked before asInt64() is called; an
                                             // id of another kind has no service here.
                                             if (Id::e_INT64 != id.kind()) {
                                                 return nullptr;
                                             }
                                             auto found = services.find(id.asInt64());
                                             return found == services.end() ? nullptr
                                                                            : found->second;
                                         });
        return result;
    }

    int warnings(const std::string &text) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            // Adds 1 when text, severity and category all match exactly, else 0.
            n += p.message == text && p.severity == kivl_Severity::e_WARN
                 && p.category == "GAX.A.MBUSCLIENT";
        }
        return n;
    }
};

TEST_F(Converting, CorrelatorsPayloadAndTopicOfEachMessageInOrder)
{
    auto object = std::make_shared<int>(3);
    // The two id lists end in different services, 9 here and 7 below, and each also holds the
    // other's id. A lookup by the first id would swap the tables and fail the test.
    subscribers[5] = {Id(std::int64_t(7)), Id(std::shared_ptr<void>(object)), Id(std::int64_t(9))};
    subscribers[6] = {Id(std::int64_t(9)), Id(std::int64_t(7))};
    services[7]    = &quotes;
    services[9]    = &trades;
    TopicBuffer first = topic(5);
    addTag(&first, 1, "IBM");
    // The explicit length keeps the leading zero byte, at which a plain literal would end.
    addTag(&first, 2, std::string("\x00\x02", 2));
    TopicBuffer second = topic(6);
    addTag(&second, 1, "MSFT");
    Packet packet;
    packet.add(first, "payload one");
    packet.add(second, "");

    std::vector<MBUSMessage> messages = convert(packet);
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(subscribers[5], messages[0].correlators);
    EXPECT_EQ("payload one", text(messages[0].payload));
    ASSERT_TRUE(messages[0].hasTopic);
    // Decoded with the service of the last id (9: trades): BLOB bytes and
    // a 2-byte LONGLONG read as 16 bits, widened.
    const std::vector<MBUSTopicTag> expected = {
        {"symbol", MBUSTopicTag::e_BYTES, 0, "IBM"}, {"venue", MBUSTopicTag::e_INT64, 2, ""}};
    EXPECT_EQ(expected, messages[0].topic);
    EXPECT_FALSE(messages[0].encoding);

    EXPECT_EQ(subscribers[6], messages[1].correlators);
    EXPECT_EQ(0, messages[1].payload.length()) << "no data: an empty payload";
    ASSERT_TRUE(messages[1].hasTopic);
    EXPECT_EQ((std::vector<MBUSTopicTag>{{"symbol", MBUSTopicTag::e_BYTES, 0, "MSFT"}}),
              messages[1].topic)
        << "service 7 (quotes) reads its STRING tag as bytes";
}

TEST_F(Converting, TagValuesFollowTheTypeTheServiceConfigures)
{
    // Each row becomes a header with one tag of id 4. Lengths that do not fit the type are covered
    // as well: two bytes under BYTE still decode, to 0, and FF FE under INT is read as 16 bits,
    // giving -2.
    const struct {
        int          type;
        std::string  bytes;
        MBUSTopicTag::Kind kind;
        std::int64_t integer;
    } rows[] = {
        {TT::e_BYTE, "\xC8", MBUSTopicTag::e_INTEGER, 200},
        {TT::e_BYTE, std::string("\x01\x02", 2), MBUSTopicTag::e_INTEGER, 0},
        {TT::e_SHORT, "\xFF\xFE", MBUSTopicTag::e_INTEGER, -2},
        {TT::e_INT, "\xFF\xFE", MBUSTopicTag::e_INTEGER, -2},
        {TT::e_INT, std::string("\x00\x01\x00\x00", 4), MBUSTopicTag::e_INTEGER, 65536},
        {TT::e_INT, std::string("\x80\x00\x00\x00", 4), MBUSTopicTag::e_INTEGER, -2147483647 - 1},
        {TT::e_LONGLONG, "\xFF\xFF\xFF\xFE", MBUSTopicTag::e_INT64, -2},
        {TT::e_LONGLONG, std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8),
         MBUSTopicTag::e_INT64, 4294967296LL},
        {TT::e_LONGLONG, std::string("\x80\x00\x00\x00\x00\x00\x00\x01", 8),
         MBUSTopicTag::e_INT64,
         std::int64_t(0x8000000000000001ULL)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type);
        SCOPED_TRACE(row.integer);
        Table table;
        table.tags = {{4, {row.type, "t"}}};
        TopicBuffer header = topic(1);
        addTag(&header, 4, row.bytes);
        std::vector<MBUSTopicTag> tags;
        ASSERT_TRUE(MBUSMessageUtil::decodeTopicTags(&tags, header.data(), table));
        ASSERT_EQ(1u, tags.size());
        EXPECT_EQ("t", tags[0].name);
        EXPECT_EQ(row.kind, tags[0].kind);
        EXPECT_EQ(row.integer, tags[0].integer);
    }
    Table unknownType;
    // Here the id is known to the table, but decodeTag has no case for its type, so the result is
    // false just as for a missing id.
    unknownType.tags = {{4, {9, "t"}}};
    TopicBuffer header = topic(1);
    addTag(&header, 4, "x");
    // Starts with one element, so the check for an empty result shows that the failure cleared it.
    std::vector<MBUSTopicTag> tags(1);
    EXPECT_FALSE(MBUSMessageUtil::decodeTopicTags(&tags, header.data(), unknownType));
    EXPECT_TRUE(tags.empty());
    // The loop over the tags never runs, so the table's unusable type does not matter. The
    // temporary topic lives until the end of the full expression, long enough for the call.
    EXPECT_TRUE(MBUSMessageUtil::decodeTopicTags(&tags, topic(1).data(), unknownType))
        << "a header without tags gives an empty topic";
}

TEST_F(Converting, MessagesThatCannotBeConvertedAreSkippedWithARecord)
{
    subscribers[1] = {Id(std::int64_t(7))};   // a tag the service lacks
    subscribers[3] = {Id(std::int64_t(7))};   // fine
    services[7]    = &quotes;
    TopicBuffer unknownTag = topic(1);
    // Id 9 is not in quotes, so tagType gives -1 and the message is dropped although its
    // correlation id is good.
    addTag(&unknownTag, 9, "?");
    TopicBuffer fine = topic(3);
    addTag(&fine, 2, std::string("\x00\x00\x00\x05", 4));
    Packet packet;
    packet.add(unknownTag, "dropped");
    packet.add(topic(2), "nobody subscribed");
    // The good message comes last, so its arrival shows that the walk went on after both dropped
    // ones.
    packet.add(fine, "kept");

    std::vector<MBUSMessage> messages = convert(packet);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("kept", text(messages[0].payload));
    EXPECT_EQ((std::vector<MBUSTopicTag>{{"venue", MBUSTopicTag::e_INTEGER, 5, ""}}),
              messages[0].topic);
    EXPECT_EQ(1, warnings("Couldn't create topic buffer for MBUS message."));
    EXPECT_EQ(1, warnings("No correlationIds in message."));
}

TEST_F(Converting, IdsOfOtherKindsAreLeftOutAndUnknownServicesGiveNoTopic)
{
    int pointee    = 0;
    // The middle id holds a raw pointer, a kind that is neither Int64 nor shared pointer, so it is
    // logged and left out while its neighbours keep their order.
    subscribers[4] = {Id(std::int64_t(1)), Id(static_cast<void *>(&pointee)),
                      Id(std::int64_t(12))};
    // The first id does have a service, so the missing topic shows that there is no fallback to
    // earlier ids.
    services[1]    = &quotes;   // 12, the last, is unknown
    TopicBuffer header = topic(4);
    addTag(&header, 1, "IBM");
    Packet packet;
    packet.add(header, "data");
    std::vector<MBUSMessage> messages = convert(packet);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ((std::vector<Id>{Id(std::int64_t(1)), Id(std::int64_t(12))}),
              messages[0].correlators);
    EXPECT_FALSE(messages[0].hasTopic);
    EXPECT_TRUE(messages[0].topic.empty());
    EXPECT_EQ("data", text(messages[0].payload));
    int bad = 0;
    for (const auto &p : observer.publications()) {
        // Only the start of the text is compared, as rfind from position 0 can match nowhere else;
        // the pointer's value after it changes from run to run.
        bad += p.message.rfind("Received bad correlation in message.   CorrelationId: Pointer: ",
                               0) == 0;
    }
    EXPECT_EQ(1, bad);
}

TEST_F(Converting, TheEncodingByteIsReportedOnlyForLongFixedHeaders)
{
    // The ids keep the messages from being dropped. With no services set, topics are not decoded
    // and the encoding is tested alone.
    subscribers[1] = {Id(std::int64_t(1))};
    subscribers[2] = {Id(std::int64_t(1))};
    subscribers[3] = {Id(std::int64_t(1))};
    TopicBuffer encoded = topic(1);
    // This version word gives a fixed header of 12 bytes, which puts byte 8 inside it; the
    // assertion below confirms that before the byte is written.
    ProtocolUtil::setVersion(encoded.data(), ProtocolUtil::versionWord(1, 2));
    ASSERT_EQ(12, ProtocolUtil::fixedHeaderSize(encoded.data()));
    encoded.data()[8] = char(0xFE);
    // Has the same long header but leaves byte 8 alone, so the missing encoding comes from the
    // zero value and not from the header size.
    TopicBuffer zero = topic(2);
    ProtocolUtil::setVersion(zero.data(), ProtocolUtil::versionWord(1, 2));
    Packet packet;
    packet.add(encoded, "a");
    packet.add(zero, "b");
    packet.add(topic(3), "c");
    std::vector<MBUSMessage> messages = convert(packet);
    ASSERT_EQ(3u, messages.size());
    ASSERT_TRUE(messages[0].encoding);
    EXPECT_EQ(-2, *messages[0].encoding) << "a signed byte";
    EXPECT_FALSE(messages[1].encoding) << "byte 8 is 0";
    EXPECT_FALSE(messages[2].encoding) << "fixed header of 8";
}

}  // namespace
}  // namespace a_zuksqe_mbusmessageutil_test
