/*
 * Checks the framer, the session and the memory channel pair without a network. The framer tests
 * feed handmade streams, while the channel tests queue bytes and deliver them with pump on the
 * test's own thread.
 */
#include <moqtcp_channelsession.h>

#include <moqtcp_testsupport.t.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moqtcp_channelsession_test {
namespace {

using namespace moqtcp_test;

// Builds a message whose first four bytes hold its own length, high byte first, and whose rest is
// `fill`. The length must be at least 4; 300 starts with 00 00 01 2C.
std::string messageOf(int length, char fill)
{
    std::string bytes(std::size_t(length), fill);
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes;
}

TEST(MessageFramer, CutsAStreamIntoMessagesWhateverTheChunks)
{
    const std::string stream = messageOf(8, 'a') + messageOf(300, 'b') + messageOf(9, 'c');
    // The stream is 8 + 300 + 9 = 317 bytes: chunks of 1 and 3 split the length field itself, 8
    // ends exactly with the first message, and 1000 brings all three in one call.
    for (int chunk : {1, 3, 8, 64, 1000}) {
        moqtcp::MessageFramer    framer;
        std::vector<std::string> messages;
        for (std::size_t at = 0; at < stream.size(); at += std::size_t(chunk)) {
            const int n = int(std::min(stream.size() - at, std::size_t(chunk)));
            ASSERT_EQ(0, framer.append(stream.data() + at, n, [&](const kuwb::Blob &m) {
                std::string bytes;
                kuwb::BlobUtil::copyToString(&bytes, m);
                messages.push_back(bytes);
            }));
        }
        EXPECT_EQ((std::vector<std::string>{messageOf(8, 'a'), messageOf(300, 'b'), messageOf(9, 'c')}), messages)
            << chunk;
        EXPECT_EQ(0, framer.pendingBytes());
    }
}

TEST(MessageFramer, ABrokenLengthEndsTheStream)
{
    struct Case {
        const char *what;
        std::string bytes;
    };
    // 7 is below the smallest length of 8, and 7F 00 00 00 is far above this framer's maximum of
    // 1024. The explicit size 4 keeps the zero bytes in the string.
    const Case cases[] = {{"below the header", messageOf(7, 'x')},
                          {"above the maximum", messageOf(8, 'x').replace(0, 4, std::string("\x7F\0\0\0", 4))}};
    for (const Case &c : cases) {
        moqtcp::MessageFramer framer(1024);
        int                   seen = 0;
        const auto            count = [&](const kuwb::Blob &) { ++seen; };
        EXPECT_EQ(0, framer.append(messageOf(8, 'a').data(), 8, count)) << c.what;
        EXPECT_EQ(-1, framer.append(c.bytes.data(), int(c.bytes.size()), count)) << c.what;
        // Even a well-formed message is refused after the break, so `seen` stays at the one
        // delivered before it.
        EXPECT_EQ(-1, framer.append(messageOf(8, 'a').data(), 8, count)) << c.what;  // for good
        EXPECT_EQ(1, seen) << c.what;
        EXPECT_TRUE(framer.broken());
    }
}

TEST(ChannelSession, ABrokenStreamClosesTheChannelAndStopsTheSession)
{
    kivl_TestObserver         observer;
    kivl_LoggerManager        logging{&observer, allLevels()};
    Fixture                   fixture;
    moqtcp::MemoryChannelPair pair;
    moqtcp::ChannelSession    session(fixture.config(), &pair.first(), "far");
    pair.first().setReceiver([&](const char *d, int n) { session.onBytes(d, n); },
                             [&] { session.onChannelClosed(); });
    session.start();

    // The first eight bytes are a whole message of length 8; the last four announce a length of 2,
    // which breaks the stream.
    const char heartbeat[] = {0, 0, 0, 8, 1, 4, 8, 0, 0, 0, 0, 2};
    EXPECT_EQ(-1, session.onBytes(heartbeat, sizeof heartbeat));
    EXPECT_EQ(1u, logsStartingWith(observer, "Received a byte stream that cannot be cut into messages from peer: far")
                      .size());
    // The close only queued the two ends; pump runs onChannelClosed, which stops the session.
    pair.pump();
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stopState()->load());
    EXPECT_EQ(1u, logsStartingWith(observer, "Stopping session with peer: far, reason: Connection terminated").size());

    // A closed channel takes nothing more.
    EXPECT_NE(0, pair.second().send(kuwb::Blob()));
}

TEST(MemoryChannelPair, DeliversInOrderAndCanFail)
{
    moqtcp::MemoryChannelPair pair;
    std::string               atFirst, atSecond;
    int                       closes = 0;
    pair.first().setReceiver([&](const char *d, int n) { atFirst.append(d, std::size_t(n)); }, [&] { ++closes; });
    pair.second().setReceiver([&](const char *d, int n) { atSecond.append(d, std::size_t(n)); }, [&] { ++closes; });
    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, "hello", 5);
    EXPECT_EQ(0, pair.first().send(blob));
    EXPECT_EQ(0, pair.second().send(blob));
    EXPECT_EQ(0, pair.first().send(blob));
    // Three messages of 5 bytes in chunks of 3 make two deliveries each, of 3 and 2 bytes.
    EXPECT_EQ(2 + 2 + 2, pair.pump(3));
    EXPECT_EQ("hellohello", atSecond);
    EXPECT_EQ("hello", atFirst);
    EXPECT_EQ(2, pair.first().numSent());

    pair.first().setFailing(true);
    EXPECT_NE(0, pair.first().send(blob));
    pair.first().setFailing(false);
    // Closing one end tells both receivers, hence two closes.
    pair.second().close();
    pair.pump();
    EXPECT_EQ(2, closes);
}

}  // namespace
}  // namespace moqtcp_channelsession_test
