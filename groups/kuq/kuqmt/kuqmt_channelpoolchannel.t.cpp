// The channel-pool channel over a real loopback channel of a pool.

#include <kuqmt_channelpoolchannel.h>

#include <kuqmt_channelpool.h>
#include <kuqmt_channelstatus.h>
#include <kuqmt_datamsg.h>
#include <kuqmt_testharness.t.h>

#include <kemma_concurrentpoolallocator.h>
#include <kezma_pooledbufferchain.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kuqmt_testharness;

typedef kuqmt_ChannelPool        Pool;
typedef kuqmt_ChannelPoolChannel Channel;
typedef kuqmt_AsyncChannel       Async;

// What one read callback saw.
struct Call {
    int         d_result;
    std::string d_bytes;
    // True when the callback ran on the thread that made the recorder; most tests expect false,
    // the manager thread.
    bool        d_onTestThread;

    // Compares all three fields, so each expected call also checks the thread it came on.
    friend bool operator==(const Call &, const Call &) = default;
};

// Leaves out the thread flag, so two calls that differ only there print alike in a failure
// message.
std::ostream &operator<<(std::ostream &stream, const Call &call)
{
    return stream << '{' << call.d_result << ", \"" << call.d_bytes << "\"}";
}

std::string bytesOf(const kuwb::Blob &blob)
{
    std::string result(blob.length(), '\0');
    kuwb::BlobUtil::copyOut(result.data(), blob, blob.length());
    return result;
}

// Read timeouts are absolute, so the delay is added to the present realtime clock.
kyrs::TimeInterval channelDeadline(int milliseconds)
{
    kyrs::TimeInterval time = kyrs::SystemTime::nowRealtimeClock();
    time.addMilliseconds(milliseconds);
    return time;
}

// A started pool with one accepted channel seen through a channel-pool
// channel, fed as the session pool feeds it.
class ChannelPoolChannelTest : public ::testing::Test {
  protected:
    ChannelPoolChannelTest() : chains(1024), buffers(1024) {}

    // The readers are set before the pool is made and started, since deliveries may come as soon
    // as a channel is up. The Channel is made last, because it needs the id that waitForUp
    // returns.
    void open(bool blobMode = true)
    {
        h.blobReader = [this](int *numNeeded, kuwb::Blob *data, int) {
            h.rec.update([&] { ++deliveries; });
            // The shared pointer keeps the channel alive for the whole delivery. It is null
            // between the channel coming up and the end of open().
            std::shared_ptr<Channel> target = current();
            if (target) {
                target->blobBasedDataCb(numNeeded, data);
            }
            else {
                *numNeeded = data->length() + 1;   // keep it for later
            }
        };
        h.chainReader = [this](int *numConsumed, int *numNeeded,
                               const kuqmt_DataMsg &message) {
            h.rec.update([&] { ++deliveries; });
            std::shared_ptr<Channel> target = current();
            if (target) {
                target->dataCb(numConsumed, numNeeded, message);
            }
            else {
                *numConsumed = 0;
                *numNeeded   = 1;
            }
        };
        if (blobMode) {
            h.makeBlobPool();
        }
        else {
            h.makeChainPool();
        }
        ASSERT_EQ(0, h.pool->start());
        kuqmt_ListenOptions options;
        options.setEnableRead(false);   // the channel enables it
        peer = std::make_unique<Peer>(h.listen(1, options));
        id = h.waitForUp(1);
        ASSERT_NE(-1, id);
        // The pool's readers fetch d_channel through current() on another thread, so the store
        // needs the mutex.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_channel = std::make_shared<Channel>(id, h.pool.get(), &chains,
                                              &buffers, &sharedPool, nullptr,
                                              blobMode);
    }

    std::shared_ptr<Channel> current()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_channel;
    }

    Channel &channel() { return *d_channel; }

    // A blob callback that records and then runs `then` (null: consume
    // all, done).
    Async::BlobBasedReadCallback recorder(
                   std::function<void(int *, kuwb::Blob *)> then = nullptr)
    {
        // Taken when the recorder is made, on the test thread, and compared when the callback
        // runs.
        const std::thread::id test = std::this_thread::get_id();
        return [this, then, test](int result, int *numNeeded,
                                  kuwb::Blob *data, int) {
            // The bytes are copied before `then` or the erase below can shorten the blob.
            const Call call{result, bytesOf(*data),
                            std::this_thread::get_id() == test};
            h.rec.update([&] { calls.push_back(call); });
            // On a timeout, cancel or close there is nothing to consume, and `then` is written for
            // delivered bytes only.
            if (result != Async::SUCCESS) {
                return;
            }
            if (then) {
                then(numNeeded, data);
                return;
            }
            kuwb::BlobUtil::erase(data, 0, data->length());
            *numNeeded = 0;
        };
    }

    // A `recorder` whose first call consumes 3 bytes and asks for 5 more
    // (counting its calls in `round`), and whose later calls consume all.
    Async::BlobBasedReadCallback threeThenAll()
    {
        return recorder([this](int *numNeeded, kuwb::Blob *data) {
            // Needs no lock, as the delivery loops run the callbacks one after another on the
            // manager thread.
            if (0 == round++) {
                kuwb::BlobUtil::erase(data, 0, 3);
                *numNeeded = 5;
                return;
            }
            kuwb::BlobUtil::erase(data, 0, data->length());
            *numNeeded = 0;
        });
    }

    // Waits for at least `count` calls; an extra call shows only when a test compares the full
    // snapshot.
    bool waitForCalls(std::size_t count)
    {
        return h.rec.waitUntil([&] { return calls.size() >= count; });
    }

    // A copy made under the recorder's mutex, so tests can compare it while callbacks may still
    // add calls.
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> guard(h.rec.mutex());
        return calls;
    }

    // Declared first: they outlive the pool and the channel.
    kezma_PooledBufferChainFactory chains;
    kuwb::PooledBlobBufferFactory  buffers;
    kemma::ConcurrentPoolAllocator sharedPool;
    PoolHarness                    h;
    std::unique_ptr<Peer>          peer;
    // Stays -1 until open() has a channel; waitForUp gives the same value when none came up.
    int                            id = -1;
    std::vector<Call>              calls;
    int                            deliveries = 0;   // pool reads handed on
    int                            round = 0;        // for callbacks only

  private:
    std::mutex               d_mutex;
    std::shared_ptr<Channel> d_channel;

  protected:
    void TearDown() override
    {
        // The pool is stopped first, so that no delivery runs while the channel goes. The
        // channel's destructor may still call the pool, which is why the pool object itself must
        // live on. It is null when a test never made one.
        if (h.pool) {
            h.pool->stop();
        }
        std::lock_guard<std::mutex> guard(d_mutex);
        d_channel.reset();
    }
};

TEST_F(ChannelPoolChannelTest, AReadWaitsForAllItsBytesThenIsCalledOnce)
{
    open();
    ASSERT_EQ(0, channel().read(10, recorder()));
    ASSERT_TRUE(h.waitForEvent(id, Pool::READ_ENABLED))
        << "the first queued read enables reading";
    peer->send("abcd");
    // Without this wait both sends could arrive as one delivery, and the case of 4 bytes with 6
    // still missing would not be tried.
    ASSERT_TRUE(h.rec.waitUntil([&] { return deliveries >= 1; }))
        << "the first bytes were read on their own";
    peer->send("efghij");
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(h.waitForEvent(id, Pool::READ_DISABLED))
        << "the queue is empty again";
    EXPECT_EQ(std::vector<Call>({{Async::SUCCESS, "abcdefghij", false}}),
              snapshot());
}

TEST_F(ChannelPoolChannelTest, ACallbackAskingForMoreIsCalledAgainAtOnce)
{
    open();
    // After 3 of the 10 bytes are consumed, the 7 left cover the 5 asked for, so the second call
    // comes without more being sent.
    ASSERT_EQ(0, channel().read(10, threeThenAll()));
    peer->send("0123456789");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(std::vector<Call>({{Async::SUCCESS, "0123456789", false},
                                 {Async::SUCCESS, "3456789", false}}),
              snapshot());
}

TEST_F(ChannelPoolChannelTest, FinishedReadsGiveTheRestToTheNextRead)
{
    open();
    // The callback is given all 7 bytes there are, not just the 3 it asked for. It erases 3, and
    // the 4 left are just enough for the second read.
    ASSERT_EQ(0, channel().read(3, recorder([](int *numNeeded,
                                                kuwb::Blob *data) {
        kuwb::BlobUtil::erase(data, 0, 3);
        *numNeeded = 0;
    })));
    ASSERT_EQ(0, channel().read(4, recorder()));
    peer->send("abcdefg");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(std::vector<Call>({{Async::SUCCESS, "abcdefg", false},
                                 {Async::SUCCESS, "defg", false}}),
              snapshot());
    // The second call is recorded before its read leaves the queue. Reading is turned off only
    // after that, so this event makes the count below reliable.
    ASSERT_TRUE(h.waitForEvent(id, Pool::READ_DISABLED));
    EXPECT_EQ(0, channel().numQueuedReads());
}

TEST_F(ChannelPoolChannelTest, MessageCallbacksGetACopyAndReportWhatTheyConsumed)
{
    open();
    std::vector<std::string> seen;
    // The pool delivers blobs here, so the channel copies them into a chain for this callback. Of
    // 8 bytes the first call consumes 4 and asks for 4 more, which are already there; the second
    // asks for 0 and ends the read.
    ASSERT_EQ(0, channel().read(
                     4, Async::ReadCallback([&](int result, int *numConsumed,
                                                int *numNeeded,
                                                const kuqmt_DataMsg &data) {
                         ASSERT_EQ(Async::SUCCESS, result);
                         EXPECT_EQ(id, data.channelId());
                         const std::string bytes = bytesOf(data.data()->blob());
                         std::size_t count = 0;
                         // Both the list and the count are touched under the recorder's mutex,
                         // because the test thread reads `seen` while it waits.
                         h.rec.update([&] {
                             seen.push_back(bytes);
                             count = seen.size();
                         });
                         *numConsumed = 4;
                         *numNeeded   = count < 2 ? 4 : 0;
                     })));
    peer->send("wxyz1234");
    ASSERT_TRUE(h.rec.waitUntil([&] { return seen.size() >= 2; }));
    std::lock_guard<std::mutex> guard(h.rec.mutex());
    EXPECT_EQ(std::vector<std::string>({"wxyz1234", "1234"}), seen);
}

TEST_F(ChannelPoolChannelTest, ATimedReadExpiresWithEmptyDataAndLeaves)
{
    open();
    ASSERT_EQ(0, channel().timedRead(10, channelDeadline(30), recorder()));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(std::vector<Call>({{Async::TIMEOUT, "", false}}), snapshot());
    // Holds as soon as the call is seen, because the timeout takes the entry out of the queue
    // before its callback runs.
    EXPECT_EQ(0, channel().numQueuedReads());

    // A timeout below one microsecond is none: the read is untimed.
    ASSERT_EQ(0, channel().timedRead(2, kyrs::TimeInterval(0, 999),
                                     recorder()));
    peer->send("ok");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ((Call{Async::SUCCESS, "ok", false}), snapshot()[1]);
}

TEST_F(ChannelPoolChannelTest, TimeoutClocksSkipIdsThePoolHasInUse)
{
    open();
    // The channel's first clock id would be id + 0x800000 + 1.
    const int taken = static_cast<int>(static_cast<unsigned>(id) +
                                       Channel::k_CLOCK_ID_OFFSET + 1);
    // Due only in a minute, so the id stays in use for the whole test and the channel has to move
    // on to another one.
    ASSERT_EQ(0, h.pool->registerClock([] {}, channelDeadline(60 * 1000),
                                       kyrs::TimeInterval(), taken));
    ASSERT_EQ(0, channel().timedRead(10, channelDeadline(20), recorder()));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(Async::TIMEOUT, snapshot()[0].d_result);
}

TEST_F(ChannelPoolChannelTest, ClockIdsOfHighChannelIdsWrapInsteadOfOverflowing)
{
    open();
    // A handle with a high generation: the first id passes INT_MAX.
    Channel high(0x7fff0005, h.pool.get(), &chains, &buffers, &sharedPool,
                 nullptr, true);
    // Needs no lock: the callback runs on this thread, inside cancelRead. The sum 0x7fff0005 +
    // 0x800000 is 0x807f0005, above INT_MAX, and is kept in the unsigned counter.
    std::vector<int> results;
    ASSERT_EQ(0, high.timedRead(1, channelDeadline(10),
                                [&](int result, int *, kuwb::Blob *, int) {
                                    results.push_back(result);
                                }));
    high.cancelRead();   // no such channel: the pool refuses the clock
    EXPECT_EQ(std::vector<int>({Async::CANCELED}), results)
        << "delivered at once on this thread";
}

TEST_F(ChannelPoolChannelTest, CancelFromACallbackEndsItAfterItReturnsAndTheRestLater)
{
    open();
    ASSERT_EQ(0, channel().read(2, recorder([&](int *numNeeded,
                                                kuwb::Blob *data) {
        // Runs while this read is the front entry, so it is only marked; the two reads behind it
        // leave the queue and get clocks of their own.
        channel().cancelRead();
        kuwb::BlobUtil::erase(data, 0, 2);
        *numNeeded = 2;   // would wait for more, but is cancelled
    })));
    ASSERT_EQ(0, channel().read(5, recorder()));
    ASSERT_EQ(0, channel().timedRead(5, channelDeadline(60 * 1000), recorder()));
    peer->send("hi");
    // One SUCCESS and three CANCELED: the running read gets a second call although it asked for 2
    // more bytes.
    ASSERT_TRUE(waitForCalls(4));
    const std::vector<Call> seen = snapshot();
    EXPECT_EQ((Call{Async::SUCCESS, "hi", false}), seen[0]);
    EXPECT_EQ(Async::CANCELED, seen[1].d_result);
    EXPECT_EQ(Async::CANCELED, seen[2].d_result);
    EXPECT_EQ(Async::CANCELED, seen[3].d_result);
    for (const Call &call : seen) {
        EXPECT_FALSE(call.d_onTestThread) << "on the manager thread";
        if (call.d_result == Async::CANCELED) {
            EXPECT_EQ("", call.d_bytes);
        }
    }
    // The front entry is popped before its last call, and the others left the queue inside
    // cancelRead, so nothing is left by the fourth call.
    EXPECT_EQ(0, channel().numQueuedReads());
}

TEST_F(ChannelPoolChannelTest, CancelFromAnotherThreadDeliversOnTheManagerThread)
{
    open();
    ASSERT_EQ(0, channel().read(5, recorder()));
    ASSERT_EQ(0, channel().read(5, recorder()));
    // Called on the test thread, yet the expected flag is false: the clocks carry the calls over
    // to the manager thread.
    channel().cancelRead();
    ASSERT_TRUE(waitForCalls(2));
    for (const Call &call : snapshot()) {
        EXPECT_EQ((Call{Async::CANCELED, "", false}), call);
    }
}

TEST_F(ChannelPoolChannelTest, CloseDropsQueuedReadsButEndsTheRunningOneWithClosed)
{
    open();
    ASSERT_EQ(0, channel().read(2, recorder([&](int *numNeeded,
                                                kuwb::Blob *data) {
        // Marks the running read with CLOSED and drops the one behind it, which is why two calls
        // are expected and not three.
        channel().close();
        kuwb::BlobUtil::erase(data, 0, 2);
        *numNeeded = 2;
    })));
    ASSERT_EQ(0, channel().read(5, recorder()));
    peer->send("hi");
    ASSERT_TRUE(waitForCalls(2));
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    EXPECT_EQ(std::vector<Call>({{Async::SUCCESS, "hi", false},
                                 {Async::CLOSED, "", false}}),
              snapshot());
    // The closed flag is tested before anything is queued, so this recorder is never called.
    EXPECT_EQ(kuqmt_ChannelStatus::READ_CHANNEL_DOWN,
              channel().read(1, recorder()));
    EXPECT_TRUE(peer->endsStream());
    channel().close();   // again: nothing
}

TEST_F(ChannelPoolChannelTest, CloseWithoutARunningCallbackCallsNothing)
{
    open();
    ASSERT_EQ(0, channel().read(5, recorder()));
    // Its deadline of 20 milliseconds passes before the 60 of the clock below, so a timeout that
    // survived the close would show in the snapshot.
    ASSERT_EQ(0, channel().timedRead(5, channelDeadline(20), recorder()));
    channel().close();
    ASSERT_TRUE(h.waitForEvent(id, Pool::CHANNEL_DOWN));
    // The timeout would have come by now if its clock were still there.
    std::promise<void> later;
    // The id 99 lies far below the channel's own clock ids, which start above 0x800000.
    ASSERT_EQ(0, h.pool->registerClock([&] { later.set_value(); },
                                       channelDeadline(60), kyrs::TimeInterval(), 99));
    ASSERT_EQ(std::future_status::ready, later.get_future().wait_for(k_WAIT));
    EXPECT_TRUE(snapshot().empty());
    EXPECT_EQ(0, channel().numQueuedReads());
}

TEST_F(ChannelPoolChannelTest, WritesOptionsAndAddressesGoThroughThePool)
{
    open();
    kuwb::Blob blob(&buffers);
    kuwb::BlobUtil::appendBytes(&blob, "abc", 3);
    EXPECT_EQ(0, channel().write(blob, INT_MAX));
    EXPECT_EQ(0, channel().write(std::make_shared<kuwb::Blob>(blob), INT_MAX));
    kuqmt_DataMsg message(chains.allocateShared(3), id);
    kuwb::BlobUtil::copyIn(&message.data()->blob(), 0, "def", 3);
    EXPECT_EQ(0, channel().write(message, INT_MAX, nullptr));
    EXPECT_EQ(0, channel().write(message, nullptr));
    // The four write forms send 3 bytes each; the joined text also checks that they leave in the
    // order of the calls.
    EXPECT_EQ("abcabcdefdef", peer->receive(12));
    EXPECT_EQ(0, channel().setSocketOption(SO_KEEPALIVE, SOL_SOCKET, 1));

    kuqso_IPv4Address local, remote;
    // Asks the pool afresh and compares with what the channel stored when it was made.
    ASSERT_EQ(0, h.pool->getLocalAddress(&local, id));
    ASSERT_EQ(0, h.pool->getPeerAddress(&remote, id));
    EXPECT_EQ(local, channel().localAddress());
    EXPECT_EQ(remote, channel().peerAddress());
}

TEST_F(ChannelPoolChannelTest, ChainDataIsServedLikeBlobData)
{
    open(false);
    // A blob callback over chain data: the first 4 bytes are too few and are reported as not
    // consumed. With all 10 there, the callback gets a blob copy, and the 7 bytes it leaves are
    // copied into a new chain for the second call.
    ASSERT_EQ(0, channel().read(10, threeThenAll()));
    peer->send("0123");
    ASSERT_TRUE(h.rec.waitUntil([&] { return deliveries >= 1; }))
        << "the first bytes were read on their own";
    peer->send("456789");
    ASSERT_TRUE(waitForCalls(2));
    // May be queued while the loop is still finishing the second call; it waits for its 3 bytes
    // either way. Getting just "xyz" shows that none of the earlier bytes were kept.
    ASSERT_EQ(0, channel().read(3, recorder()));
    peer->send("xyz");
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(std::vector<Call>({{Async::SUCCESS, "0123456789", false},
                                 {Async::SUCCESS, "3456789", false},
                                 {Async::SUCCESS, "xyz", false}}),
              snapshot());
}

}  // namespace
