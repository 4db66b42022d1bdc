#include <sqep_bodycodec.h>

#include <sqep_brokermsgtest.t.h>

#include <kofber_berdecoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sqep_brokermsg;
using sqep::BodyCodec;
using sqep_test::hex;
using sqep_test::octets;

// Small buffers, so that bodies cross buffer boundaries.
constexpr int k_BUFFER_SIZE = 5;

// What BodyCodec writes for `value` behind a 3-byte stand-in header.
template <class TYPE>
std::string written(const TYPE &value)
{
    kuwb::PooledBlobBufferFactory factory(k_BUFFER_SIZE);
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, "HDR", 3);
    std::pmr::string diagnostics;
    EXPECT_EQ(0, BodyCodec::encode(&blob, value, &diagnostics));
    EXPECT_EQ("", diagnostics);
    std::string bytes(std::size_t(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
    EXPECT_EQ("HDR", bytes.substr(0, 3));
    return hex(bytes.substr(3));
}

// BodyCodec's decode of the octets `text` put behind a 2-byte header.
template <class TYPE>
int readBody(TYPE *value, const std::string &text,
             std::string *diagnostics = nullptr)
{
    kuwb::PooledBlobBufferFactory factory(k_BUFFER_SIZE);
    kuwb::Blob                    blob(&factory);
    const std::string             bytes = "hh" + octets(text);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    std::pmr::string text_;
    const int        rc = BodyCodec::decode(value, blob, 2, &text_);
    if (diagnostics) {
        *diagnostics = std::string(text_);
    }
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    EXPECT_EQ(rc == 0, text_.empty()) << text_;
    return rc;
}

// Gives `budget` buffers of 4 bytes, then none.
class BodyCodecShortFactory : public kuwb::BlobBufferFactory {
  public:
    explicit BodyCodecShortFactory(int budget)
    : d_pool(4)
    , d_budget(budget)
    {
    }
    void allocate(kuwb::BlobBuffer *buffer) override
    {
        if (d_budget-- > 0) {
            d_pool.allocate(buffer);
        }
        else {
            buffer->reset();
        }
    }

  private:
    kuwb::PooledBlobBufferFactory d_pool;
    int                           d_budget;
};

TEST(SqepBodyCodec, Settings)
{
    const kofber::BerEncoderOptions encoder = BodyCodec::encoderOptions();
    EXPECT_TRUE(encoder.encodeEmptyArrays());
    EXPECT_EQ(0, encoder.traceLevel());
    EXPECT_EQ(10500, encoder.konVersionConformance());
    EXPECT_EQ(3, encoder.datetimeFractionalSecondPrecision());
    EXPECT_FALSE(encoder.encodeDateAndTimeTypesAsBinary());

    const kofber::BerDecoderOptions decoder = BodyCodec::decoderOptions();
    EXPECT_EQ(32, decoder.maxDepth());
    EXPECT_TRUE(decoder.skipUnknownElements());
    EXPECT_EQ(0, decoder.traceLevel());
    EXPECT_EQ(8388608, decoder.maxSequenceSize());
}

TEST(SqepBodyCodec, WorkedBodies)
{
    MessageAck ack;
    ack.seqNo()    = 5;
    ack.msgCount() = 2;
    EXPECT_EQ("30 80 80 01 05 81 01 02 00 00", written(ack));

    UnsubscribeRequest unsubscribe;
    unsubscribe.requestId() = 7;
    EXPECT_EQ("30 80 80 01 07 A1 80 00 00 00 00", written(unsubscribe));
    unsubscribe.subscriptions() = {1, 300};
    EXPECT_EQ("30 80 80 01 07 A1 80 02 01 01 02 02 01 2C 00 00 00 00",
              written(unsubscribe));

    Disconnect disconnect;
    disconnect.makeDisconnectRequest();
    EXPECT_EQ("30 80 A0 80 A0 80 00 00 00 00 00 00", written(disconnect));
    disconnect.makeDisconnectResponse();
    EXPECT_EQ("30 80 A0 80 A1 80 00 00 00 00 00 00", written(disconnect));
    disconnect.reset();
    EXPECT_EQ("30 80 A0 80 00 00 00 00", written(disconnect));
}

TEST(SqepBodyCodec, RefusedOctets)
{
    // 12 bytes of room for a body of 18: the write fails, naming the
    // elements that were open, innermost first.
    UnsubscribeRequest request;
    request.requestId()     = 7;
    request.subscriptions() = {1, 300};
    BodyCodecShortFactory factory(3);
    kuwb::Blob            blob(&factory);
    std::pmr::string      text;
    EXPECT_NE(0, BodyCodec::encode(&blob, request, &text));
    EXPECT_EQ(12, blob.length());
    const auto array = text.find("CTX-1");
    const auto body  = text.find("UNV-SEQUENCE");
    EXPECT_NE(std::string::npos, array) << text;
    EXPECT_NE(std::string::npos, body) << text;
    EXPECT_LT(array, body) << text;
    EXPECT_NE(std::string::npos, text.find("subscriptions")) << text;
}

TEST(SqepBodyCodec, IntegersTakeTheirShortestForm)
{
    struct Case {
        long long   value;
        const char *contents;  // length octet and contents
    };
    const Case cases[] = {
        {0, "01 00"},           {127, "01 7F"},       {128, "02 00 80"},
        {-1, "01 FF"},          {-128, "01 80"},      {-129, "02 FF 7F"},
        {32767, "02 7F FF"},    {32768, "03 00 80 00"},
        {2147483647, "04 7F FF FF FF"}, {-2147483647 - 1, "04 80 00 00 00"},
    };
    for (const Case &c : cases) {
        MessageAck ack;
        ack.msgCount() = int(c.value);
        EXPECT_EQ("30 80 80 01 00 81 " + std::string(c.contents) + " 00 00",
                  written(ack))
            << c.value;
        ack.msgCount() = 0;
        ack.seqNo()    = c.value;
        EXPECT_EQ("30 80 80 " + std::string(c.contents) + " 81 01 00 00 00",
                  written(ack))
            << c.value;
    }
    MessageAck ack;
    ack.seqNo() = 1LL << 40;
    EXPECT_EQ("30 80 80 06 01 00 00 00 00 00 81 01 00 00 00", written(ack));
    ack.seqNo() = -(1LL << 62) * 2;
    EXPECT_EQ("30 80 80 08 80 00 00 00 00 00 00 00 81 01 00 00 00",
              written(ack));
}

TEST(SqepBodyCodec, WrittenRequests)
{
    // Every member is written, defaults too; booleans as one octet,
    // strings as their bytes, enumerations as their numbers.
    ServiceOpenRequest open;
    open.requestId()      = 1;
    open.service().name() = "ab";
    open.service().id()   = 3;
    open.publishIntent()  = true;
    EXPECT_EQ("30 80 80 01 01 A1 80 80 02 61 62 81 01 03 82 01 FF 83 01 FF "
              "00 00 82 01 01 83 01 00 84 01 00 00 00",
              written(open));

    ElectRequest elect;
    ElectUnavailableRequest &leave = elect.makeUnavailable();
    leave.requestId()             = 2;
    leave.groupName()             = "g";
    leave.urgency()               = Urgency::e_IMMEDIATE;
    EXPECT_EQ("30 80 A0 80 A1 80 80 01 02 81 01 67 82 01 01 83 00 84 01 01 "
              "00 00 00 00 00 00",
              written(elect));

    UrlSubscribeRequest urls;
    urls.requestId() = 4;
    urls.subscriptions().resize(1);
    urls.subscriptions()[0].topic()          = "t";
    urls.subscriptions()[0].subscriptionId() = 9;
    EXPECT_EQ("30 80 80 01 04 A1 80 30 80 80 01 74 81 01 09 00 00 00 00 00 00",
              written(urls));

    ConnectRequest connect;
    connect.protocolVersion() = 2;
    connect.sdkVersion()      = "v";
    connect.isThrottled()     = true;
    EXPECT_EQ("30 80 80 01 02 81 01 76 82 00 83 00 84 01 00 85 00 86 01 00 "
              "87 01 00 88 00 89 02 06 00 8A 01 00 8B 01 01 00 00",
              written(connect));
}

TEST(SqepBodyCodec, ReadBodies)
{
    // A connect response without brokerVersion and persistentState.
    ConnectResponse connect;
    connect.brokerVersion() = "stale";
    ASSERT_EQ(0, readBody(&connect, "30 80 A0 80 80 01 00 81 01 07 00 00 "
                                    "81 01 02 84 02 01 00 00 00"));
    EXPECT_EQ("1.0.0", connect.brokerVersion());
    EXPECT_FALSE(connect.persistentState().has_value());
    EXPECT_EQ(2, connect.protocolVersion().value_or(-1));
    EXPECT_EQ(256, connect.maxPacketSize());
    EXPECT_EQ(7, connect.result().errorCode());

    // With a persistent state, a version and a rate (REAL 1.5: 80 FF 03).
    ASSERT_EQ(0, readBody(&connect,
                          "30 80 A5 80 A0 80 30 80 A0 80 A0 80 80 01 73 00 00 "
                          "00 00 81 01 FF 00 00 00 00 A1 80 30 80 80 01 74 81 "
                          "01 03 00 00 00 00 00 00 82 03 80 FF 03 86 01 32 "
                          "00 00"));
    ASSERT_TRUE(connect.persistentState().has_value());
    ASSERT_EQ(1u, connect.persistentState()->services().size());
    const PersistentService &service = connect.persistentState()->services()[0];
    EXPECT_EQ("s", service.serviceDescription().serviceHeader().name());
    EXPECT_TRUE(service.publishIntent());
    ASSERT_EQ(1u, connect.persistentState()->subscriptions().size());
    EXPECT_EQ("t", connect.persistentState()->subscriptions()[0].topic());
    EXPECT_EQ(3, connect.persistentState()->subscriptions()[0].subscriptionId());
    EXPECT_EQ(1.5, connect.maxMessageRate());
    EXPECT_EQ("2", connect.brokerVersion());
    EXPECT_FALSE(connect.protocolVersion().has_value());  // reset first

    // Subscription results with and without an error.
    SubscribeResponse subscribe;
    ASSERT_EQ(0, readBody(&subscribe,
                          "30 80 80 01 05 A1 80 30 80 80 01 01 00 00 30 80 80 "
                          "01 02 A1 80 80 01 05 82 02 6E 6F 00 00 00 00 00 00 "
                          "00 00"));
    EXPECT_EQ(5, subscribe.requestId());
    ASSERT_EQ(2u, subscribe.results().size());
    EXPECT_FALSE(subscribe.results()[0].error().has_value());
    ASSERT_TRUE(subscribe.results()[1].error().has_value());
    EXPECT_EQ(ErrorClass::e_UNKNOWN_SUBSCRIPTION,
              subscribe.results()[1].error()->errorClass());
    EXPECT_EQ("no", subscribe.results()[1].error()->errorMessage());

    UnsubscribeResponse unsubscribe;
    ASSERT_EQ(0, readBody(&unsubscribe, "30 80 80 01 05 A1 80 00 00 00 00"));
    EXPECT_TRUE(unsubscribe.results().empty());

    // A service open response without metadata keeps its defaults.
    ServiceOpenResponse opened;
    ASSERT_EQ(0, readBody(&opened, "30 80 80 01 03 A2 80 80 01 78 00 00 00 00"));
    EXPECT_EQ(3, opened.requestId());
    EXPECT_EQ("x", opened.service().name());
    EXPECT_EQ(-1, opened.metadata().rates().maxMessageRate());
    EXPECT_EQ(-1, opened.metadata().rates().maxDataRate());
    EXPECT_TRUE(opened.metadata().tagsDescription().tags().empty());
    EXPECT_EQ("", opened.metadata().schema());
    ASSERT_EQ(0, readBody(&opened,
                          "30 80 A3 80 A1 80 A0 80 30 80 80 01 61 81 01 07 82 "
                          "01 05 00 00 00 00 00 00 A3 80 80 05 01 00 00 00 00 "
                          "00 00 00 00 00 00"));
    ASSERT_EQ(1u, opened.metadata().tagsDescription().tags().size());
    EXPECT_EQ(TagType::e_BLOB,
              opened.metadata().tagsDescription().tags()[0].type());
    EXPECT_EQ(4294967296LL, opened.metadata().rates().maxMessageRate());

    ElectResponse elect;
    ASSERT_EQ(0, readBody(&elect, "30 80 A0 80 A4 80 85 01 03 00 00 00 00 00 00"));
    ASSERT_TRUE(elect.isKnownPeersValue());
    EXPECT_EQ(3, elect.knownPeers().count());

    AckedPublishResponse acked;
    ASSERT_EQ(0, readBody(&acked, "30 80 80 01 09 00 00"));
    EXPECT_EQ(9, acked.ackId());

    ClientCommand command;
    ASSERT_EQ(0, readBody(&command,
                          "30 80 A0 80 A0 80 80 01 01 81 01 01 82 01 03 83 01 "
                          "3C 00 00 00 00 00 00"));
    ASSERT_TRUE(command.isDebugMessageValue());
    EXPECT_EQ(DumpMessageType::e_SUBSCRIBED_MESSAGES,
              command.debugMessage().msgTypeToDump());
    EXPECT_EQ(DumpActionType::e_TIME_IN_SECONDS,
              command.debugMessage().dumpActionType());
    EXPECT_EQ(60, command.debugMessage().dumpActionValue());

    ErrorAdvisory advisory;
    ASSERT_EQ(0, readBody(&advisory,
                          "30 80 A0 80 30 80 A0 80 A3 80 A0 80 80 01 06 00 00 "
                          "00 00 00 00 00 00 30 80 A0 80 A8 80 80 01 02 00 00 "
                          "00 00 00 00 00 00 81 01 FF 00 00"));
    ASSERT_EQ(2u, advisory.notifications().size());
    ASSERT_TRUE(advisory.notifications()[0].isPublishHighWatermarkReachedValue());
    EXPECT_EQ(ErrorClass::e_SOFT_PUBLISH_RATE_VIOLATION,
              advisory.notifications()[0]
                  .publishHighWatermarkReached()
                  .result()
                  .errorClass());
    ASSERT_TRUE(advisory.notifications()[1].isDataLostValue());
    EXPECT_EQ(2, advisory.notifications()[1].dataLost().msgCount());
    EXPECT_TRUE(advisory.dumpToStdOut());
}

TEST(SqepBodyCodec, ReadingIsLenient)
{
    struct Case {
        const char *what;
        const char *body;
    };
    // Each reads as AckedPublishResponse{ackId 9}.
    const Case cases[] = {
        {"written form", "30 80 80 01 09 00 00"},
        {"definite length", "30 03 80 01 09"},
        {"trailing zero octets", "30 80 80 01 09 00 00 00 00 00 00"},
        {"trailing octets after a definite body", "30 03 80 01 09 FF FF"},
        {"unknown primitive member", "30 80 85 02 01 02 80 01 09 00 00"},
        {"unknown constructed member",
         "30 80 A7 80 80 01 01 A1 80 00 00 00 00 80 01 09 00 00"},
        {"unknown definite constructed member",
         "30 80 A7 03 80 01 01 80 01 09 00 00"},
        {"member twice: the later value", "30 80 80 01 01 80 01 09 00 00"},
    };
    for (const Case &c : cases) {
        AckedPublishResponse acked;
        std::string          text;
        EXPECT_EQ(0, readBody(&acked, c.body, &text)) << c.what << "\n" << text;
        EXPECT_EQ(9, acked.ackId()) << c.what;
    }

    // Other member order and definite constructed lengths read the same.
    ElectResponse written_;
    ElectResponse reordered;
    ASSERT_EQ(0, readBody(&written_,
                          "30 80 A0 80 A1 80 80 01 67 81 01 73 82 01 02 00 00 "
                          "00 00 00 00"));
    ASSERT_EQ(0, readBody(&reordered,
                          "30 0D A0 0B A1 09 82 01 02 81 01 73 80 01 67"));
    EXPECT_EQ(written_, reordered);
    EXPECT_EQ("g", reordered.active().groupName());
    EXPECT_EQ(2, reordered.active().serviceMajor());

    // A boolean with any non-zero octet is true.
    ErrorAdvisory advisory;
    ASSERT_EQ(0, readBody(&advisory, "30 80 81 01 01 00 00"));
    EXPECT_TRUE(advisory.dumpToStdOut());
    ASSERT_EQ(0, readBody(&advisory, "30 80 81 01 00 00 00"));
    EXPECT_FALSE(advisory.dumpToStdOut());

    // Duplicate arrays append.
    ASSERT_EQ(0, readBody(&advisory,
                          "30 80 A0 80 30 80 A0 80 A8 80 00 00 00 00 00 00 00 "
                          "00 A0 80 30 80 A0 80 A7 80 00 00 00 00 00 00 00 00 "
                          "00 00"));
    ASSERT_EQ(2u, advisory.notifications().size());
    EXPECT_TRUE(advisory.notifications()[0].isDataLostValue());
    EXPECT_TRUE(advisory.notifications()[1].isSlowConsumerShutdownValue());

    // An unknown alternative is skipped: the choice stays unselected.
    ASSERT_EQ(0, readBody(&advisory,
                          "30 80 A0 80 30 80 A0 80 AF 80 80 01 01 00 00 00 00 "
                          "00 00 00 00 00 00"));
    ASSERT_EQ(1u, advisory.notifications().size());
    EXPECT_EQ(-1, advisory.notifications()[0].selectionId());
    ElectResponse elect;
    ASSERT_EQ(0, readBody(&elect, "30 80 A0 80 85 01 00 00 00 00 00"));
    EXPECT_EQ(-1, elect.selectionId());
    EXPECT_EQ("[SELECTION UNDEFINED\n ]", sqep_test::printed(elect));
    // An empty inner element: no selection, a success.
    ASSERT_EQ(0, readBody(&elect, "30 80 A0 80 00 00 00 00"));
    EXPECT_EQ(-1, elect.selectionId());

    // Enumeration values inside their tables.
    ClientCommand command;
    ASSERT_EQ(0, readBody(&command,
                          "30 80 A0 80 A0 80 81 01 01 82 01 03 00 00 00 00 00 "
                          "00"));
    ConnectResponse connect;
    ASSERT_EQ(0, readBody(&connect, "30 80 A0 80 80 01 09 00 00 00 00"));
    EXPECT_EQ(ErrorClass::e_CONNECTION_REFUSED, connect.result().errorClass());
}

TEST(SqepBodyCodec, Rejections)
{
    struct Case {
        const char                          *what;
        std::function<int(const std::string &, std::string *)> read;
        const char                          *body;
        const char                          *error;
    };
    auto as = [](auto prototype) {
        return [prototype](const std::string &body, std::string *text) {
            auto value = prototype;
            return readBody(&value, body, text);
        };
    };
    const auto connect  = as(ConnectResponse());
    const auto acked    = as(AckedPublishResponse());
    const auto advisory = as(ErrorAdvisory());
    const auto command  = as(ClientCommand());
    const auto elect    = as(ElectResponse());
    const auto opened   = as(ServiceOpenResponse());
    const auto results  = as(SubscribeResponse());

    const Case cases[] = {
        {"body with the context class", acked, "A0 80 00 00",
         "Expected UNIVERSAL tag class"},
        {"body with universal tag 17", acked, "31 80 00 00",
         "Unexpected tag number"},
        {"choice body with universal tag 17", command, "31 80 00 00",
         "Unexpected tag number"},
        {"no octets", acked, "", "Error reading BER tag"},
        {"five length octets", acked, "30 85 00 00 00 00 03 80 01 09",
         "Error reading BER length"},
        {"primitive body", acked, "10 00",
         "Expected CONSTRUCTED tag type for sequence"},
        {"universal member", acked, "30 80 02 01 09 00 00",
         "Expected CONTEXT tag class inside sequence"},
        {"constructed integer", acked, "30 80 A0 80 00 00 00 00",
         "Expected PRIMITIVE tag type for simple type"},
        {"integer of five octets", acked, "30 80 80 05 00 00 00 00 09 00 00",
         "Error reading value for simple type"},
        {"integer cut short", acked, "30 80 80 04 00 00",
         "Error reading value for simple type"},
        {"boolean of two octets", advisory, "30 80 81 02 00 01 00 00",
         "Error reading value for simple type"},
        {"64-bit integer of nine octets", opened,
         "30 80 A3 80 A3 80 80 09 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00",
         "Error reading value for simple type"},
        {"missing end of contents", acked, "30 80 80 01 09 00 01",
         "Error reading end-of-contents octets"},
        {"definite length shorter than its contents", connect,
         "30 80 A0 02 81 01 05 00 00",
         "Expected length is not equal to consumed length"},
        {"errorClass 10", connect, "30 80 A0 80 80 01 0A 00 00 00 00",
         "Error converting enumeration value"},
        {"TagType 6", opened,
         "30 80 A3 80 A1 80 A0 80 30 80 82 01 06 00 00 00 00 00 00 00 00 00 00",
         "Error converting enumeration value"},
        {"DumpActionType 4", command,
         "30 80 A0 80 A0 80 82 01 04 00 00 00 00 00 00",
         "Error converting enumeration value"},
        {"DumpMessageType 2", command,
         "30 80 A0 80 A0 80 81 01 02 00 00 00 00 00 00",
         "Error converting enumeration value"},
        {"primitive choice body", command, "10 00",
         "Expected CONSTRUCTED tag type for choice"},
        {"primitive choice member", advisory,
         "30 80 A0 80 30 80 80 00 00 00 00 00 00 00",
         "Expected CONSTRUCTED tag type for tagged choice"},
        {"inner element with the universal class", command,
         "30 80 30 80 00 00 00 00",
         "Expected CONTEXT tag class for tagged choice"},
        {"inner element tag 1", command, "30 80 A1 80 00 00 00 00",
         "Expected 0 as a tag number for tagged choice"},
        {"alternative with the universal class", command,
         "30 80 A0 80 30 80 00 00 00 00 00 00",
         "Expected CONTEXT tag class for internal choice"},
        {"two alternatives", elect,
         "30 80 A0 80 A3 80 00 00 A3 80 00 00 00 00 00 00",
         "Error reading end-of-contents octets"},
        {"primitive array", results, "30 80 81 00 00 00",
         "Expected CONSTRUCTED tag class for array"},
        {"array element with the context class", results,
         "30 80 A1 80 A0 80 00 00 00 00 00 00", "Expected UNIVERSAL tag class"},
        {"array element with tag 17", results,
         "30 80 A1 80 31 80 00 00 00 00 00 00", "Unexpected tag number"},
        {"unknown member past the data", acked, "30 80 85 05 01",
         "Error reading stream while skipping field"},
        {"unknown primitive member of indefinite length", acked,
         "30 80 85 80 00 00 00 00",
         "Only CONSTRUCTED fields with INDEFINITE length can be skipped"},
    };
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(2, c.read(c.body, &text)) << c.what;
        EXPECT_NE(std::string::npos,
                  text.find(std::string("ERROR: ") + c.error + "\n"))
            << c.what << "\n" << text;
    }

    // An element's failure inside an array also names the array.
    std::string text;
    EXPECT_EQ(2, results("30 80 A1 80 30 80 80 05 00 00 00 00 00 00 00 "
                          "00 00 00 00",
                          &text));
    EXPECT_NE(std::string::npos, text.find("Error in decoding array element"))
        << text;
    // The path of open elements, innermost first, with the member names.
    EXPECT_NE(std::string::npos, text.find("name=subscriptionId")) << text;
    EXPECT_LT(text.find("name=subscriptionId"), text.find("name=results"))
        << text;
}

TEST(SqepBodyCodec, DepthLimit)
{
    // An unknown member nested `levels` deep below the body element.
    auto nested = [](int levels) {
        std::string body = "30 80 ";
        for (int i = 0; i < levels; ++i) {
            body += "AF 80 ";
        }
        for (int i = 0; i < levels; ++i) {
            body += "00 00 ";
        }
        return body + "80 01 09 00 00";
    };
    AckedPublishResponse acked;
    std::string          text;
    EXPECT_EQ(0, readBody(&acked, nested(31), &text)) << text;  // level 32
    EXPECT_EQ(9, acked.ackId());
    EXPECT_EQ(2, readBody(&acked, nested(32), &text));  // level 33
    EXPECT_NE(std::string::npos, text.find("ERROR: Max depth exceeded\n"))
        << text;
}

TEST(SqepBodyCodec, ArraySizeLimit)
{
    // 8,388,609 integer elements: the last one is refused.
    const int   limit = BodyCodec::decoderOptions().maxSequenceSize();
    std::string bytes = octets("30 80 A1 80");
    bytes.reserve(std::size_t(limit + 1) * 3 + 16);
    for (int i = 0; i <= limit; ++i) {
        bytes.append("\x02\x01\x01", 3);
    }
    bytes.append(4, '\0');
    bytes.append(2, '\0');

    const kofber::BerDecoderOptions options = BodyCodec::decoderOptions();
    kofber::BerDecoder              decoder(&options);
    UnsubscribeRequest              request;
    std::stringbuf                  in(bytes);
    EXPECT_NE(0, decoder.decode(&in, &request));
    EXPECT_NE(std::string::npos,
              decoder.loggedMessages().find("ERROR: Array size exceeds the limit"))
        << decoder.loggedMessages().substr(0, 400);
    EXPECT_EQ(std::size_t(limit), request.subscriptions().size());
}

TEST(SqepBodyCodec, WrittenBodiesReadBack)
{
    // What the client writes of a choice or of nested values reads back the
    // same through the reader of the same type.
    ElectRequest elect;
    elect.makeKnownPeers().groupName() = "group";
    elect.knownPeers().serviceMajor()  = 4;

    kuwb::PooledBlobBufferFactory factory(k_BUFFER_SIZE);
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, "12345678", 8);
    ASSERT_EQ(0, BodyCodec::encode(&blob, elect));

    const kofber::BerDecoderOptions options = BodyCodec::decoderOptions();
    kofber::BerDecoder              decoder(&options);
    std::string                     bytes(std::size_t(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
    std::stringbuf in(bytes.substr(8));
    ElectRequest   back;
    ASSERT_EQ(0, decoder.decode(&in, &back)) << decoder.loggedMessages();
    EXPECT_EQ(elect, back);

    // An offset past the data fails without reading.
    ElectResponse response;
    response.makeError();
    std::pmr::string text;
    EXPECT_EQ(2, BodyCodec::decode(&response, blob, blob.length() + 1, &text));
    EXPECT_EQ(-1, response.selectionId());
    EXPECT_NE(std::string::npos, text.find("ERROR"));
    EXPECT_EQ(2, BodyCodec::decode(&response, blob, -1, &text));
    // At the very end there is no body to read.
    EXPECT_EQ(2, BodyCodec::decode(&response, blob, blob.length(), &text));
    EXPECT_NE(std::string::npos, text.find("Error reading BER tag")) << text;
}

}  // namespace
