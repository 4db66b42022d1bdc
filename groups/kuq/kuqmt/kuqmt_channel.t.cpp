// Reading, writing and shutdown of the channels of a channel pool, over
// real loopback connections.

#include <kuqmt_channel.h>

#include <kuqmt_channelpool.h>
#include <kuqmt_channelstatus.h>
#include <kuqmt_datamsg.h>
#include <kuqmt_testharness.t.h>

#include <kuqso_inetstreamsocketfactory.h>
#include <kuqso_streamsocket.h>

#include <kezma_pooledbufferchainfactory.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kuqmt_testharness;

typedef kuqmt_ChannelPool Pool;

// The source id that `open` passes to `listen`, and by which `waitForUp` then finds the accepted
// channel. The tests that import a socket use ids of their own, 3 and 5.
const int k_SERVER = 7;

// Buffers for the messages that tests write: they must outlive the pool,
// whose queues share them.
kuwb::PooledBlobBufferFactory &messageBuffers()
{
    // Built on first use and destroyed at program exit, after the fixture of every test, so a
    // buffer still shared by a pool's queue never loses its factory.
    static kuwb::PooledBlobBufferFactory factory(64 * 1024);
    return factory;
}

// A blob of `bytes`, in 64 KiB buffers.
class Message {
  public:
    explicit Message(const std::string &bytes) : d_blob(&messageBuffers())
    {
        // Copies the bytes into pooled buffers. The `k_BIG` message takes 2 MiB / 64 KiB = 32
        // buffers, twice what one gather write may carry, so sending it takes several writes and
        // must resume midway through the blob.
        kuwb::BlobUtil::appendBytes(&d_blob, bytes.data(),
                                    static_cast<int>(bytes.size()));
    }
    const kuwb::Blob &blob() const { return d_blob; }

  private:
    kuwb::Blob d_blob;
};

// Letters repeating with period 26. As 65536 % 26 is 16, each 64 KiB buffer starts 16 letters
// further on than the one before, so a lost buffer or two neighbours swapped shows up when the
// received bytes are compared.
std::string pattern(std::size_t length)
{
    std::string result(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        result[i] = static_cast<char>('a' + i % 26);
    }
    return result;
}

// A started blob-mode pool with one accepted channel and its peer.
class ChannelTest : public ::testing::Test {
  protected:
    // Returns void because the ASSERT macros need it. Readers must be set on the harness before
    // this call, since the pool's threads may use them as soon as a channel reads.
    void open(const kuqmt_ChannelPoolConfiguration &config =
                                                  PoolHarness::config(),
              bool allowHalfOpen = false, bool blobMode = true)
    {
        if (blobMode) {
            h.makeBlobPool(config);
        }
        else {
            h.makeChainPool(config);
        }
        ASSERT_EQ(0, h.pool->start());
        kuqmt_ListenOptions options;
        options.setAllowHalfOpen(allowHalfOpen);
        const int port = h.listen(k_SERVER, options);
        peer = std::make_unique<Peer>(port);
        ASSERT_TRUE(peer->connected());
        id = h.waitForUp(k_SERVER);
        ASSERT_NE(-1, id);
        // Waits for this report too, so that the event list begins with a settled CHANNEL_UP,
        // READ_ENABLED pair. Tests compare the whole list, and a late READ_ENABLED would make them
        // depend on timing.
        ASSERT_TRUE(h.waitForEvent(id, Pool::READ_ENABLED));
    }

    // Writes so much to a peer that does not read that part stays queued.
    void fillQueue()
    {
        const int small = 4096;
        // Must come before the write: a small send buffer keeps the kernel from taking much of the
        // message, and the remainder then counts as pending in the channel.
        EXPECT_EQ(0, h.pool->setSocketOption(SO_SNDBUF, SOL_SOCKET, small, id));
        Message big(pattern(k_BIG));
        // The write returns 0 although most of the bytes are still queued. `big` dies when this
        // function returns; the queue shares its buffers, which come from the static factory.
        ASSERT_EQ(0, h.pool->write(id, big.blob()));
    }

    static const std::size_t k_BIG = 2 * 1024 * 1024;

    // Members are destroyed in reverse order: the peer first, then the harness with its pool, then
    // this factory. Imported sockets go back to it when their channels die, so it must stay
    // declared ahead of `h`.
    kuqso_InetStreamSocketFactory factory;   // outlives the pool's channels
    PoolHarness           h;
    std::unique_ptr<Peer> peer;
    int                   id = -1;
    bool                  first = true;   // for callbacks only
};

// ---------------------------------------------------------------------------
// Reading and writing

TEST_F(ChannelTest, AnAcceptedChannelComesUpThenReadsAndWritesBothWays)
{
    open();
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED}),
              h.eventsOf(id));
    peer->send("hello");
    EXPECT_EQ("hello", h.waitReceived(id, 5));

    Message reply("world");
    EXPECT_EQ(0, h.pool->write(id, reply.blob()));
    // Exercises the overload that takes a shared blob. Both writes carry the same five bytes, so
    // the peer must see them twice, back to back.
    auto shared = std::make_shared<kuwb::Blob>(reply.blob());
    EXPECT_EQ(0, h.pool->write(id, shared));
    EXPECT_EQ("worldworld", peer->receive(10));
}

TEST_F(ChannelTest, ChainModeDeliversMessagesAndWritesDataMessages)
{
    open(PoolHarness::config(), false, false);
    peer->send("chain");
    EXPECT_EQ("chain", h.waitReceived(id, 5));

    static kezma_PooledBufferChainFactory chains(4);   // outlives the pool
    kuqmt_DataMsg message(chains.allocateShared(10), id);
    // Fills the message's blob in place through `data()`, so the ten bytes are written from the
    // chain's own buffers.
    kuwb::BlobUtil::copyIn(&message.data()->blob(), 0, "0123456789", 10);
    EXPECT_EQ(0, h.pool->write(id, message));
    message = kuqmt_DataMsg();   // the queue holds its own share
    EXPECT_EQ("0123456789", peer->receive(10));
}

// The first call sees AAAABBBB and consumes AAAA. The remaining BBBB already meets the stated need
// of 4, yet no second call follows until CCCC arrives, and that call sees BBBBCCCC. Offering
// leftovers again at once would record a lone BBBB instead.
TEST_F(ChannelTest, TwoMessagesInOneReadAreOfferedOnceUntilTheNextRead)
{
    // Blob mode: the callee consumes one 4-byte message per call and asks
    // for a blob of 4 bytes; chain mode likewise, with 4 more bytes.
    for (const bool blobMode : {true, false}) {
        SCOPED_TRACE(blobMode ? "blob mode" : "chain mode");
        std::vector<std::string> seen;
        h.blobReader = [&](int *numNeeded, kuwb::Blob *data, int) {
            std::string bytes(data->length(), '\0');
            kuwb::BlobUtil::copyOut(bytes.data(), *data, data->length());
            // The reader runs on the channel's manager thread while the test thread polls `seen`,
            // so the vector is changed under the recorder's mutex, which `waitUntil` also relies
            // on.
            h.rec.update([&] { seen.push_back(bytes); });
            kuwb::BlobUtil::erase(data, 0, 4);
            *numNeeded = 4;
        };
        h.chainReader = [&](int *numConsumed, int *numNeeded,
                            const kuqmt_DataMsg &message) {
            const kuwb::Blob &blob = message.data()->blob();
            std::string bytes(blob.length(), '\0');
            kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
            h.rec.update([&] { seen.push_back(bytes); });
            *numConsumed = 4;
            *numNeeded   = 4;
        };
        open(PoolHarness::config(), false, blobMode);
        peer->send("AAAABBBB");
        // CCCC may go out only after the first call has been recorded; otherwise one read could
        // pick up all twelve bytes and the expected split would be lost.
        ASSERT_TRUE(h.rec.waitUntil([&] { return seen.size() >= 1; }));
        peer->send("CCCC");
        ASSERT_TRUE(h.rec.waitUntil([&] { return seen.size() >= 2; }));
        {
            std::lock_guard<std::mutex> guard(h.rec.mutex());
            EXPECT_EQ(std::vector<std::string>({"AAAABBBB", "BBBBCCCC"}),
                      seen);
        }
        h.pool.reset();   // first: its threads use the readers
        h.blobReader  = nullptr;
        h.chainReader = nullptr;
        // The next round makes a new pool. Events left from this one could satisfy its waits or be
        // mixed into its channel's list.
        h.channelEvents.clear();
    }
}

// Each read that fills all its buffers lets the next one offer one more, up to
// `k_MAX_READ_BUFFERS`. With 16-byte buffers the reads take 16, 32, 48 and so on to 256 bytes,
// then stay at 256 until the data runs out.
TEST_F(ChannelTest, ReadsOfferOneBufferMoreWhileTheyFillEveryBufferUpToSixteen)
{
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    ASSERT_EQ(0, config.setIncomingMessageSizes(1, 1, 16));
    std::vector<int> sizes;
    h.blobReader = [&](int *numNeeded, kuwb::Blob *data, int) {
        const int length = data->length();
        h.rec.update([&] { sizes.push_back(length); });
        // Emptying the blob on each call makes the next length equal to the size of one read,
        // which is what `sizes` is meant to record.
        kuwb::BlobUtil::erase(data, 0, length);
        *numNeeded = 1;
    };
    h.makeBlobPool(config);
    ASSERT_EQ(0, h.pool->start());

    // An imported channel does not read until told to: the bytes wait in
    // its socket, so the reads see them all.
    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    Peer far(fds[0], Peer::Adopt());
    far.send(std::string(4000, 'x'));
    // Polls until the kernel holds all 4000 bytes, giving up after 100000 tries. If reading began
    // earlier, a read could come up short and break the sequence of growing sizes.
    int waiting = 0;
    for (int i = 0; i < 100000 && waiting < 4000; ++i) {
        ::ioctl(fds[1], FIONREAD, &waiting);
        std::this_thread::yield();
    }
    ASSERT_EQ(4000, waiting);
    // The deleter receives the factory as its second argument and gives the socket back to it, so
    // whoever holds the handle last needs no knowledge of where the socket came from.
    Pool::ManagedSocket socket(factory.allocate(fds[1]), &factory,
                               [](void *s, void *f) {
                                   static_cast<kuqso_StreamSocketFactory *>(f)
                                       ->deallocate(
                                           static_cast<kuqso_StreamSocket *>(s));
                               });
    ASSERT_EQ(0, h.pool->import(&socket, 3));
    // A successful import takes over the socket and leaves the caller's handle empty.
    EXPECT_FALSE(socket);
    const int channel = h.waitForUp(3);
    ASSERT_NE(-1, channel);
    ASSERT_EQ(0, h.pool->enableRead(channel));
    // Waits for the sum of bytes, not for a number of calls, so that a different split of the
    // reads fails in the comparison below and not as a timeout here.
    ASSERT_TRUE(h.rec.waitUntil([&] {
        int total = 0;
        for (int size : sizes) {
            total += size;
        }
        return total >= 4000;
    }));
    std::vector<int> expected;
    for (int buffers = 1; buffers <= 16; ++buffers) {
        // 16 * (1 + 2 + ... + 16) = 16 * 136 = 2176. That leaves 1824 bytes: seven full reads of
        // 256 and a last one of 32.
        expected.push_back(16 * buffers);            // 2176 bytes in all
    }
    expected.insert(expected.end(), 7, 256);         // 1792 more
    expected.push_back(32);                          // the rest
    {
        std::lock_guard<std::mutex> guard(h.rec.mutex());
        EXPECT_EQ(expected, sizes);
    }
    // Stops the pool while `sizes`, which the reader captures by reference, still exists; the
    // harness itself lives on after the test body.
    h.pool->stop();
}

TEST_F(ChannelTest, BytesBufferedWhileReadingIsDisabledAreDeliveredOnEnable)
{
    std::vector<std::string> seen;
    h.blobReader = [&](int *numNeeded, kuwb::Blob *data, int channelId) {
        std::string bytes(data->length(), '\0');
        kuwb::BlobUtil::copyOut(bytes.data(), *data, data->length());
        h.rec.update([&] { seen.push_back(bytes); });
        if (first) {
            // Keep the bytes, though enough are there, and stop reading.
            first      = false;
            *numNeeded = data->length();
            // Called on the manager thread from inside the read callback, so READ_DISABLED is
            // reported only after this callback returns. Waiting for that event below therefore
            // also means that the callback is over.
            EXPECT_EQ(0, h.pool->disableRead(channelId));
            return;
        }
        kuwb::BlobUtil::erase(data, 0, data->length());
        *numNeeded = 1;
    };
    open();
    peer->send("hello");
    ASSERT_TRUE(h.waitForEvent(id, Pool::READ_DISABLED));
    // The peer sends nothing more. The five kept bytes equal the need of 5 set by the first call,
    // so enabling must itself deliver them.
    ASSERT_EQ(0, h.pool->enableRead(id));
    ASSERT_TRUE(h.rec.waitUntil([&] { return seen.size() >= 2; }));
    std::lock_guard<std::mutex> guard(h.rec.mutex());
    EXPECT_EQ(std::vector<std::string>({"hello", "hello"}), seen)
        << "delivered again by enabling alone";
}

TEST_F(ChannelTest, EnableReportsOnceButEveryDisableReports)
{
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    Peer                          far(fds[0], Peer::Adopt());
    Pool::ManagedSocket socket(factory.allocate(fds[1]), &factory,
                               [](void *s, void *f) {
                                   static_cast<kuqso_StreamSocketFactory *>(f)
                                       ->deallocate(
                                           static_cast<kuqso_StreamSocket *>(s));
                               });
    ASSERT_EQ(0, h.pool->import(&socket, 5));
    const int channel = h.waitForUp(5);
    ASSERT_NE(-1, channel);
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP}), h.eventsOf(channel))
        << "imported channels start without reading";
    EXPECT_EQ(0, h.pool->enableRead(channel));
    // Succeeds like the first call but adds no READ_ENABLED, as the exact list below checks.
    EXPECT_EQ(0, h.pool->enableRead(channel));
    EXPECT_EQ(0, h.pool->disableRead(channel));
    EXPECT_EQ(0, h.pool->disableRead(channel));
    // The last argument asks for the second occurrence. Stopping at the first would compare the
    // list before the other report was in.
    ASSERT_TRUE(h.waitForEvent(channel, Pool::READ_DISABLED, 2));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::READ_DISABLED, Pool::READ_DISABLED}),
              h.eventsOf(channel));
    h.pool->stop();
}

TEST_F(ChannelTest, AnIdleChannelReportsAReadTimeoutEachInterval)
{
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    config.setReadTimeout(0.05);
    open(config);
    // Three reports without a byte from the peer show that the timer is set again after it
    // expires; the send that follows shows that a timeout leaves the channel reading.
    EXPECT_TRUE(h.waitForEvent(id, Pool::READ_TIMEOUT, 3));
    peer->send("x");
    EXPECT_EQ("x", h.waitReceived(id, 1));
}

// ---------------------------------------------------------------------------
// Watermarks

TEST_F(ChannelTest, RefusedWritesReportHighOnceAndDrainingReportsLowOnce)
{
    open();
    fillQueue();
    Message small("x");
    // The limit passed with the call, here 10 bytes, is already exceeded by the pending data. It
    // has its own result code, distinct from QUEUE_HIGHWATER for the configured watermark.
    EXPECT_EQ(kuqmt_ChannelStatus::ENQUEUE_HIGHWATER,
              h.pool->write(id, small.blob(), 10));
    EXPECT_EQ(kuqmt_ChannelStatus::ENQUEUE_HIGHWATER,
              h.pool->write(id, small.blob(), 10));
    ASSERT_TRUE(h.waitForEvent(id, Pool::WRITE_QUEUE_HIGH));
    EXPECT_EQ(kuqmt_ChannelStatus::ENQUEUE_HIGHWATER,
              h.pool->write(id, small.blob(), 0));
    // Reading on the peer's side is what drains the queue, and so what brings about
    // WRITE_QUEUE_LOW.
    EXPECT_EQ(pattern(k_BIG), peer->receive(k_BIG));
    ASSERT_TRUE(h.waitForEvent(id, Pool::WRITE_QUEUE_LOW));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::WRITE_QUEUE_HIGH,
                                Pool::WRITE_QUEUE_LOW}),
              h.eventsOf(id));
    EXPECT_EQ(0, h.pool->write(id, small.blob(), 0)) << "nothing pending";
    EXPECT_EQ("x", peer->receive(1));
}

TEST_F(ChannelTest, WithHighWatermarkZeroTheFirstWriteIsTakenAndTheNextRefused)
{
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    // With a high watermark of 0, `fillQueue` still gets its 2 MiB accepted, because nothing is
    // pending at that moment. The next write meets pending bytes and is refused, even for a single
    // byte.
    ASSERT_EQ(0, config.setWriteQueueWatermarks(0, 0));
    open(config);
    fillQueue();
    Message small("x");
    EXPECT_EQ(kuqmt_ChannelStatus::QUEUE_HIGHWATER,
              h.pool->write(id, small.blob()));
    EXPECT_EQ(pattern(k_BIG), peer->receive(k_BIG));
}

// ---------------------------------------------------------------------------
// Shutdown

TEST_F(ChannelTest, WithoutHalfOpenAnyShutdownClosesBothSidesWithOneReport)
{
    open();
    // Type 0 names the read side, yet without half-open the write side goes as well, and a single
    // CHANNEL_DOWN stands in for the reports of the two sides.
    EXPECT_EQ(0, h.pool->shutdown(id, 0));
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::CHANNEL_DOWN}),
              h.eventsOf(id));
    EXPECT_TRUE(peer->endsStream());
    EXPECT_EQ(0, h.pool->numChannels());
    Message small("x");
    EXPECT_EQ(kuqmt_ChannelStatus::UNKNOWN_ID, h.pool->write(id, small.blob()));
    // An id that is gone gives -1, unlike the 1 returned when the channel still exists but the
    // named side is already shut.
    EXPECT_EQ(-1, h.pool->shutdown(id, 0));
}

TEST_F(ChannelTest, ThePeerClosingEndsTheChannel)
{
    open();
    peer->close();
    EXPECT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
}

TEST_F(ChannelTest, HalfOpenShutdownOfBothReportsEachSideThenTheChannel)
{
    open(PoolHarness::config(), true);
    // Type 2 shuts both sides at once. The read side is reported ahead of the write side, and
    // CHANNEL_DOWN comes last.
    EXPECT_EQ(0, h.pool->shutdown(id, 2));
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::READ_SIDE_DOWN, Pool::WRITE_SIDE_DOWN,
                                Pool::CHANNEL_DOWN}),
              h.eventsOf(id));
}

TEST_F(ChannelTest, ASideAlreadyShutGivesOneAndNoReportAndWritesGiveUnknownId)
{
    open(PoolHarness::config(), true);
    EXPECT_EQ(0, h.pool->shutdown(id, 1));
    ASSERT_TRUE(h.waitForEvent(id, Pool::WRITE_SIDE_DOWN));
    EXPECT_EQ(1, h.pool->shutdown(id, 1));
    Message small("x");
    EXPECT_EQ(kuqmt_ChannelStatus::UNKNOWN_ID, h.pool->write(id, small.blob()))
        << "the pool answers a shut write side itself";
    EXPECT_TRUE(peer->endsStream()) << "the peer sees the end of our data";

    // The read side still works until it is shut too.
    peer->send("still");
    EXPECT_EQ("still", h.waitReceived(id, 5));
    // This is the last open side, so shutting it also takes the channel down: READ_SIDE_DOWN is
    // followed by CHANNEL_DOWN.
    EXPECT_EQ(0, h.pool->shutdown(id, 0));
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::WRITE_SIDE_DOWN, Pool::READ_SIDE_DOWN,
                                Pool::CHANNEL_DOWN}),
              h.eventsOf(id));
}

TEST_F(ChannelTest, GracefulShutdownWaitsForTheQueueBeforeTheWriteSide)
{
    open(PoolHarness::config(), true);
    fillQueue();
    // Type 3 shuts the read side now but lets the write side finish its queue. The peer has not
    // read yet, so the channel stays in between long enough to be examined.
    EXPECT_EQ(0, h.pool->shutdown(id, 3));
    ASSERT_TRUE(h.waitForEvent(id, Pool::READ_SIDE_DOWN));
    Message small("x");
    // New data is refused as soon as the graceful shutdown starts, but the pool still knows the
    // channel, hence this code and not UNKNOWN_ID.
    EXPECT_EQ(kuqmt_ChannelStatus::WRITE_CHANNEL_DOWN,
              h.pool->write(id, small.blob()));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::READ_SIDE_DOWN}),
              h.eventsOf(id));
    EXPECT_EQ(pattern(k_BIG), peer->receive(k_BIG)) << "queued data all sent";
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::READ_SIDE_DOWN, Pool::WRITE_SIDE_DOWN,
                                Pool::CHANNEL_DOWN}),
              h.eventsOf(id));
    EXPECT_TRUE(peer->endsStream());
}

TEST_F(ChannelTest, ShutdownFromAReadCallbackReportsInOrderOnTheManagerThread)
{
    h.blobReader = [&](int *numNeeded, kuwb::Blob *data, int channelId) {
        kuwb::BlobUtil::erase(data, 0, data->length());
        *numNeeded = 1;
        // On the manager thread the shutdown takes effect within the call, so the second attempt
        // finds no channel. The reports must keep their usual order even though a read callback is
        // still running.
        EXPECT_EQ(0, h.pool->shutdown(channelId, 2));
        EXPECT_EQ(-1, h.pool->shutdown(channelId, 2)) << "gone when down";
    };
    open(PoolHarness::config(), true);
    peer->send("bye");
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    EXPECT_EQ(std::vector<int>({Pool::CHANNEL_UP, Pool::READ_ENABLED,
                                Pool::READ_SIDE_DOWN, Pool::WRITE_SIDE_DOWN,
                                Pool::CHANNEL_DOWN}),
              h.eventsOf(id));
}

TEST_F(ChannelTest, ConcurrentWritersKeepEachMessageWholeAndInOrderPerWriter)
{
    open();
    const int   k_WRITERS  = 4;
    const int   k_MESSAGES = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < k_WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < k_MESSAGES; ++i) {
                // One message is a letter naming the writer and 99 copies of a digit, its index
                // modulo 10: writer 1's message 12 is B followed by 99 twos.
                Message m(std::string(1, static_cast<char>('A' + w)) +
                          std::string(99, static_cast<char>('0' + i % 10)));
                int rc;
                // A write refused at the high watermark queues nothing, so trying again cannot
                // duplicate a message.
                while ((rc = h.pool->write(id, m.blob())) ==
                       kuqmt_ChannelStatus::QUEUE_HIGHWATER) {
                    std::this_thread::yield();
                }
                ASSERT_EQ(0, rc);
            }
        });
    }
    // Must run before the joins: writers held at the high watermark get on only while the peer
    // reads. The total is 4 * 200 * 100 = 80000 bytes.
    const std::string all = peer->receive(k_WRITERS * k_MESSAGES * 100);
    for (std::thread &t : writers) {
        t.join();
    }
    ASSERT_EQ(std::size_t(k_WRITERS * k_MESSAGES * 100), all.size());
    // Counts the messages seen from each writer. Writers may interleave freely, but each one's own
    // digits must follow in order.
    std::vector<int> next(k_WRITERS, 0);
    for (std::size_t at = 0; at < all.size(); at += 100) {
        // Every multiple of 100 must hold a letter from A to D. If a message were split by
        // another, a digit could land here, and '0' - 'A' is -17, which the range check rejects
        // before `w` is used as an index.
        const int w = all[at] - 'A';
        ASSERT_TRUE(w >= 0 && w < k_WRITERS) << "message cut at " << at;
        EXPECT_EQ(std::string(99, static_cast<char>('0' + next[w] % 10)),
                  all.substr(at + 1, 99));
        ++next[w];
    }
}

}  // namespace
