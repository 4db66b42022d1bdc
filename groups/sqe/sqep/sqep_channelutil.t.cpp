/*
 * Checks the packets of `ChannelUtil` byte by byte, together with its return codes and log
 * records. The fixture installs a logger manager with a test observer, and its blobs use 4-byte
 * buffers, so that even the 8-byte header crosses a buffer boundary. Encoding tests compare hex
 * dumps or read the header back; decoding tests feed handmade octets. A separate factory that runs
 * out of buffers provokes the encoder failure.
 */
#include <sqep_channelutil.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using sqep::ChannelUtil;
using sqep::PacketHeader;
using sqep::PacketType;

// The loop variable is `unsigned char` because a negative `char` would be promoted to a negative
// `int` and print as FFFFFF80 instead of 80, cut short by the 4-byte `pair`.
std::string channelUtilHex(const kuwb::Blob &blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    std::string result;
    char        pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        if (!result.empty()) {
            result += ' ';
        }
        result += pair;
    }
    return result;
}

kuwb::Blob channelUtilBlob(kuwb::BlobBufferFactory *factory,
                           const std::string       &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// Builds the string from a list because packets contain zero octets, at which a string made from a
// plain literal would end.
std::string channelUtilOctets(std::initializer_list<int> bytes)
{
    std::string result;
    for (int b : bytes) {
        result.push_back(char(b));
    }
    return result;
}

// A factory that hands out a few 4-byte buffers and then none.
class ChannelUtilShortFactory : public kuwb::BlobBufferFactory {
  public:
    explicit ChannelUtilShortFactory(int budget)
    : d_pool(4)
    , d_budget(budget)
    {
    }
    void allocate(kuwb::BlobBuffer *buffer) override
    {
        // The budget counts calls, not bytes. Once it is used up, every further call leaves the
        // buffer empty.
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

class ChannelUtilTest : public ::testing::Test {
  protected:
    // The manager receives the observer's address, so `d_observer` has to stay declared before
    // `d_manager`: members are built in declaration order and destroyed in reverse.
    ChannelUtilTest()
    : d_manager(&d_observer, levels())
    , d_factory(4)  // small buffers: every packet spans several
    {
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        // With TRACE as threshold, WARN and ERROR records both reach the observer, so an empty
        // `records()` means that nothing was logged, not that it was filtered out.
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // Keeps only the category of the code under test, so records logged by others cannot upset the
    // counts.
    std::vector<kivl_TestObserver::Publication> records() const
    {
        std::vector<kivl_TestObserver::Publication> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "MOX.S.CHANNELUTIL") {
                result.push_back(p);
            }
        }
        return result;
    }

    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    kuwb::PooledBlobBufferFactory d_factory;
};

TEST_F(ChannelUtilTest, MessageAckPacket)
{
    sqep_brokermsg::MessageAck ack;
    ack.seqNo()    = 5;
    ack.msgCount() = 2;
    kuwb::Blob packet(&d_factory);
    ASSERT_EQ(0, ChannelUtil::encode(&packet, ack,
                                     PacketHeader(PacketType::e_MESSAGE_ACK)));
    // 0x14 is 20: 8 header bytes, 10 body bytes and 2 of padding. In the body, 30 80 opens a
    // sequence of indefinite length, 80 01 05 and 81 01 02 are the two fields with one value octet
    // each, and 00 00 closes the sequence.
    EXPECT_EQ("00 00 00 14 00 1D 00 00 "
              "30 80 80 01 05 81 01 02 00 00 "
              "00 00",
              channelUtilHex(packet));
    EXPECT_TRUE(records().empty());

}

TEST_F(ChannelUtilTest, PaddingToAMultipleOfFour)
{
    // The body grows by one octet per step of the sequence number, so the
    // unpadded packet ends 2, 3, 0 and 1 bytes past a boundary.
    const struct {
        long long seqNo;
        int       length;
        int       pad;
    } k_CASES[] = {
        {5, 20, 2}, {300, 20, 1}, {70000, 20, 0}, {0x1000000, 24, 3}};
    for (const auto &c : k_CASES) {
        sqep_brokermsg::MessageAck ack;
        ack.seqNo()    = c.seqNo;
        ack.msgCount() = 2;
        kuwb::Blob packet(&d_factory);
        ASSERT_EQ(0, ChannelUtil::encode(&packet, ack,
                                         PacketHeader(PacketType::e_MESSAGE_ACK)));
        EXPECT_EQ(c.length, packet.length()) << c.seqNo;
        PacketHeader header;
        kuwb::BlobUtil::copyOut(header.data(), packet, 8);
        EXPECT_EQ(std::uint32_t(c.length), header.length()) << c.seqNo;
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, packet);
        // The last body octets are the two end-of-contents zeros; the pad
        // follows them.
        EXPECT_EQ(std::string(std::size_t(c.pad + 2), '\0'),
                  bytes.substr(bytes.size() - std::size_t(c.pad + 2)))
            << c.seqNo;
        // The octet before the zeros is the `msgCount` value 2. It must be non-zero for this check
        // to prove that there is no surplus padding.
        EXPECT_NE('\0', bytes[bytes.size() - std::size_t(c.pad + 3)])
            << c.seqNo;
    }
}

TEST_F(ChannelUtilTest, EveryRequestTypeFramesItsBody)
{
    sqep_brokermsg::UnsubscribeRequest unsubscribe;
    unsubscribe.requestId()     = 7;
    unsubscribe.subscriptions() = {1, 300};
    kuwb::Blob packet(&d_factory);
    ASSERT_EQ(0, ChannelUtil::encode(&packet, unsubscribe,
                                     PacketHeader(PacketType::e_UNSUBSCRIBE_REQ)));
    EXPECT_EQ(0, packet.length() % 4);
    PacketHeader header;
    kuwb::BlobUtil::copyOut(header.data(), packet, 8);
    EXPECT_EQ(std::uint32_t(packet.length()), header.length());
    EXPECT_EQ(9, header.type());

    sqep_brokermsg::Disconnect disconnect;
    disconnect.makeDisconnectRequest();
    kuwb::Blob second(&d_factory);
    ASSERT_EQ(0, ChannelUtil::encode(&second, disconnect,
                                     PacketHeader(PacketType::e_DISCONNECT_REQ)));
    // Three nested elements of indefinite length are opened, so the six closing zeros are three
    // end-of-contents pairs. The body has 12 bytes and the packet 20, which needs no padding.
    EXPECT_EQ("00 00 00 14 00 0C 00 00 30 80 A0 80 A0 80 00 00 00 00 00 00",
              channelUtilHex(second));
}

TEST_F(ChannelUtilTest, EncoderFailureKeepsTheLengthAndLogs)
{
    sqep_brokermsg::UnsubscribeRequest request;
    request.requestId()     = 7;
    request.subscriptions() = {1, 300};
    // The header takes two of the three buffers, which leaves 4 bytes for a body that needs more,
    // so the codec fails midway.
    ChannelUtilShortFactory factory(3);  // 12 bytes of room
    kuwb::Blob              packet(&factory);
    PacketHeader            header(PacketType::e_UNSUBSCRIBE_REQ);
    // A known length in the header passed in shows below that a failed encode does not patch the
    // field.
    header.setLength(0);
    EXPECT_NE(0, ChannelUtil::encode(&packet, request, header));
    EXPECT_EQ(0, packet.length() % 4);
    PacketHeader written;
    kuwb::BlobUtil::copyOut(written.data(), packet, 8);
    EXPECT_EQ(0u, written.length());
    EXPECT_EQ(9, written.type());
    const auto logged = records();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(kivl_Severity::e_ERROR, logged[0].severity);
    EXPECT_EQ(0u, logged[0].message.find("BER encoder detected:\n"))
        << logged[0].message;
    // The fixed prefix including its newline is 22 characters long, so a longer message proves
    // that the codec's own text follows.
    EXPECT_GT(logged[0].message.size(), 22u);
}

TEST_F(ChannelUtilTest, FramingFaultsAreReportedUnlogged)
{
    // A well-formed body, so that the cases using it can fail only because of their length field.
    const std::string ackBody =
        channelUtilOctets({0x30, 0x80, 0x80, 0x01, 0x05, 0x81, 0x01, 0x02,
                           0x00, 0x00});
    // The cases follow the order of the checks in `decode`. A stated 4 with 18 bytes held passes
    // the comparison with the blob and fails the minimum of 8, giving 3; a stated 64 with 8 + 52 =
    // 60 bytes held fails the first comparison, giving 2.
    const struct {
        const char *name;
        std::string bytes;
        int         rc;
    } k_CASES[] = {
        {"empty", "", 1},
        {"seven bytes", channelUtilOctets({0, 0, 0, 8, 0, 0x1F, 0}), 1},
        {"header says 64, 60 bytes held",
         channelUtilOctets({0, 0, 0, 64, 0, 0x1F, 0, 0}) +
             std::string(52, '\0'),
         2},
        {"header says 4", channelUtilOctets({0, 0, 0, 4, 0, 0x1F, 0, 0}) +
                              ackBody,
         3},
        {"header says 0", channelUtilOctets({0, 0, 0, 0, 0, 0x1F, 0, 0}), 3},
        {"header says 0xFFFFFFFF",
         channelUtilOctets({0xFF, 0xFF, 0xFF, 0xFF, 0, 0x1F, 0, 0}) + ackBody,
         2},
    };
    for (const auto &c : k_CASES) {
        const kuwb::Blob                   blob = channelUtilBlob(&d_factory,
                                                                  c.bytes);
        sqep_brokermsg::AckedPublishResponse message;
        PacketHeader                         header;
        EXPECT_EQ(c.rc, ChannelUtil::decode(&message, &header, blob))
            << c.name;
    }
    // None of the cases gets as far as the codec, so there is no diagnostic text to log.
    EXPECT_TRUE(records().empty());
}

TEST_F(ChannelUtilTest, DecodeReadsOnePacketOfSeveral)
{
    // A whole packet, then the first bytes of another: the body ends by
    // itself, the rest is ignored.
    const std::string response =
        channelUtilOctets({0, 0, 0, 16, 0, 31, 0, 0, 0x30, 0x80, 0x80, 0x01,
                           0x2A, 0x00, 0x00, 0x00}) +
        channelUtilOctets({0, 0, 0, 16, 0, 31, 0});
    sqep_brokermsg::AckedPublishResponse message;
    PacketHeader                         header;
    ASSERT_EQ(0, ChannelUtil::decode(&message, &header,
                                     channelUtilBlob(&d_factory, response)));
    EXPECT_EQ(16u, header.length());
    EXPECT_EQ(31, header.type());
    EXPECT_EQ(42, message.ackId());
    EXPECT_TRUE(records().empty());
}

TEST_F(ChannelUtilTest, UndecodableBodyIsTwoAndLogged)
{
    // The stated 12 matches the blob, so the framing passes and the 2 comes from the codec. The
    // length octet 0x85 announces five more length octets, but only two are left.
    const std::string bytes =
        channelUtilOctets({0, 0, 0, 12, 0, 31, 0, 0, 0x30, 0x85, 0, 0});
    sqep_brokermsg::AckedPublishResponse message;
    PacketHeader                         header;
    EXPECT_EQ(2, ChannelUtil::decode(&message, &header,
                                     channelUtilBlob(&d_factory, bytes)));
    const auto logged = records();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(kivl_Severity::e_ERROR, logged[0].severity);
    EXPECT_EQ(0u, logged[0].message.find("BER encoder detected:\n"));
}

}  // namespace
