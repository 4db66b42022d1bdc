/*
 * Checks the event and message handles against implementation objects filled in by hand, with no
 * session involved. Data events get a packet built byte by byte by a helper, which is then read
 * back through the iterator and the message handle. Contract violations are collected by a handler
 * that returns, so the code after a violation runs too and its result can be checked.
 */
#include <sqea_event.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Global because the violation handler is a plain function and has no other place to record to. A
// test clears it before use.
std::vector<std::string> eventTestViolations;

void eventTestRecord(const char *text, const char *, int)
{
    eventTestViolations.push_back(text);
}

// A data packet of `type` with one message per topic id, data "d<id>".
kuwb::Blob eventTestPacket(kuwb::BlobBufferFactory    *factory,
                           int                         type,
                           std::vector<std::uint32_t>  topics)
{
    std::string bytes(std::size_t(sqep::ProtocolUtil::dataOffset(type)), '\0');
    for (std::uint32_t id : topics) {
        // Each message starts at a multiple of four: a size of 13 grows to 16, while 16 stays as
        // it is.
        bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
        sqep::TopicBuffer topic;
        topic.reset(id);
        const std::string data = "d" + std::to_string(id);
        // The length goes into the header before the header's bytes are copied into the packet;
        // set later, it would not reach them.
        sqep::ProtocolUtil::setDataLength(topic.data(), int(data.size()));
        bytes.append(topic.data(), std::size_t(topic.headerLength()));
        bytes += data;
    }
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(type);
    // The total length, final padding included, is known only now, so the packet header is written
    // last, over the first 8 of the zero bytes reserved at the start.
    header.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, header.data(), 8);
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

TEST(SqeaEvent, Types)
{
    EXPECT_EQ(0, sqea::Event().type());
    auto impl = std::make_shared<sqei::Event>();
    const sqea::Event event(impl);
    // An implementation whose type was never set reads as 0, like the empty handle above.
    EXPECT_EQ(0, event.type());
    impl->setType(sqei::EventType::SQEI_UNSUBSCRIPTION_RESULT);
    EXPECT_EQ(24, event.type());
    // One past the highest type that is passed on.
    impl->setType(sqei::EventType::Value(25));
    EXPECT_EQ(0, event.type());
    impl->setType(sqei::EventType::SQEI_ERROR);
    impl->setStatusCode(-4);
    impl->setGroupName("g");
    EXPECT_EQ(-4, event.statusCode());
    EXPECT_EQ("g", event.groupName());
    // Copies share the event.
    const sqea::Event copy = event;
    impl->setStatusCode(7);
    EXPECT_EQ(7, copy.statusCode());
}

TEST(SqeaEvent, MessagesOfADataEvent)
{
    kuwb::PooledBlobBufferFactory factory(16);
    auto impl = std::make_shared<sqei::Event>();
    impl->setType(sqei::EventType::SQEI_SUBSCRIPTION_DATA);
    impl->setData(eventTestPacket(
        &factory, sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA, {3, 4, 5}));
    impl->setFirstMessageSeqNo(100);
    // Derives each id from the topic, so topics 3, 4 and 5 must come back as 30, 40 and 50. That
    // shows the callback ran for the right message.
    impl->setCorrelationCallback(
        [](std::vector<sqeat::CorrelationId> *ids, const sqep::TopicBuffer &t) {
            ids->emplace_back(std::int64_t(t.topicId() * 10));
        });
    const sqea::Event event(impl);
    auto              it = event.messageIterator();
    ASSERT_TRUE(it);
    std::vector<std::string>  data;
    std::vector<std::int64_t> sequence;
    std::vector<std::int64_t> ids;
    while (it->next()) {
        const sqea::Message message(it->message());
        kuwb::Blob          blob;
        ASSERT_TRUE(message.getData(&blob));
        std::string text;
        kuwb::BlobUtil::copyToString(&text, blob);
        data.push_back(text);
        sequence.push_back(message.sequenceNumber());
        ASSERT_EQ(1, message.numCorrelationIds());
        ids.push_back(message.correlationId(0).asInt64());
    }
    EXPECT_EQ((std::vector<std::string>{"d3", "d4", "d5"}), data);
    EXPECT_EQ((std::vector<std::int64_t>{100, 101, 102}), sequence);
    EXPECT_EQ((std::vector<std::int64_t>{30, 40, 50}), ids);

    // The first-message number is still 100, yet messages of this packet type report -1: the
    // numbering depends on the packet type as well. A new iterator is requested because the
    // event's data has changed.
    impl->setData(eventTestPacket(
        &factory, sqep::PacketType::e_SUBSCRIPTION_DATA, {3, 4}));
    auto plain = event.messageIterator();
    while (plain->next()) {
        EXPECT_EQ(-1, plain->message()->sequenceNumber());
    }
}

TEST(SqeaEvent, IteratorOnlyForDataEvents)
{
    // The recorder returns instead of ending the program, which lets the test see the empty
    // pointers. The previous handler is put back before the final check.
    const auto previous = kyrs::Assert::setViolationHandler(&eventTestRecord);
    eventTestViolations.clear();
    auto impl = std::make_shared<sqei::Event>();
    impl->setType(sqei::EventType::SQEI_TIMEOUT);
    EXPECT_FALSE(sqea::Event(impl).messageIterator());
    EXPECT_FALSE(sqea::Event().messageIterator());
    impl->setType(sqei::EventType::SQEI_SUBSCRIPTION_DATA);
    // Here the iterator is made, but the missing correlation callback is reported as the third
    // violation.
    EXPECT_TRUE(sqea::Event(impl).messageIterator());  // empty callback
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ((std::vector<std::string>{
                  "Message iterator requested from non-data event",
                  "Message iterator requested from non-data event",
                  "correlateCB"}),
              eventTestViolations);
}

}  // namespace
