// The read-callback manager driven by a hand-run scheduler: every scheduled
// functor waits in a list until the test runs it, so each case decides
// exactly when drains, timeouts and cancellations happen.

#include <moxsc_readcbmanager.h>

#include <moxsc_channelpartialimp.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the owning channel. The manager uses it for its source id, 9, and as the pointer
// handed to callbacks; the recorder checks both.
class SourceChannel : public moxsc::ChannelPartialImp {
  public:
    int read(moxsc::Status *, int, const ReadCallback &,
             const kyrs::TimeInterval &) override
    {
        return 0;
    }
    int write(moxsc::Status *, const kuwb::Blob &, int) override { return 0; }
    void cancelRead() override {}
    void close() override {}
    std::string peerUri() const override { return "tcp://peer:1"; }
    int sourceId() const override { return 9; }
};

// One scheduler call, kept as it came. A zero time marks a drain or a cancellation, any other time
// an expiry.
struct Scheduled {
    moxsc::ReadCbManager::Functor functor;
    kyrs::TimeInterval            time;
};

class ReadCbManagerTest : public ::testing::Test {
  protected:
    ReadCbManagerTest()
    : d_factory(8)
    , d_manager(
          [this](const moxsc::ReadCbManager::Functor &functor,
                 const kyrs::TimeInterval            &time) {
              // Stores the functor and returns, so `read` and `cancel` have no further effect
              // until a test runs the list.
              d_scheduled.push_back(Scheduled{functor, time});
          },
          &d_channel)
    {
    }

    // Runs the scheduled functors due at time zero, in order.
    void runImmediate()
    {
        // The due functors move to a local list and `d_scheduled` is replaced before any of them
        // runs. A functor that schedules more work then appends to `d_scheduled` without
        // disturbing the loop, and the new work waits for the next call.
        std::vector<Scheduled> keep;
        std::vector<Scheduled> due;
        for (Scheduled &item : d_scheduled) {
            (kyrs::TimeInterval() == item.time ? due : keep)
                .push_back(std::move(item));
        }
        d_scheduled = std::move(keep);
        for (Scheduled &item : due) {
            item.functor();
        }
    }

    // Runs the timed functors, in order.
    void runTimed()
    {
        std::vector<Scheduled> due;
        // Takes the whole list, so `runImmediate` has to come first: an entry due at time zero
        // fails the assertion and ends the loop.
        due.swap(d_scheduled);
        for (Scheduled &item : due) {
            ASSERT_NE(kyrs::TimeInterval(), item.time);
            item.functor();
        }
    }

    void feed(const std::string &bytes)
    {
        // The blob ends with this call, so bytes that no request consumes survive only in the
        // manager's held data.
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
        d_manager.onData(&blob);
    }

    // A callback that logs "<name>:<category>:<bytes>" and takes what it is
    // given, asking for `more[i]` bytes on its i-th call (0 when none left).
    moxsc::Channel::ReadCallback recorder(std::string      name,
                                          std::vector<int> more = {},
                                          int              consume = -1)
    {
        // `std::function` copies its target, and the manager stores a copy of the callback.
        // Sharing the counter makes all copies count the same calls.
        auto calls = std::make_shared<std::size_t>(0);
        return [this, name, more, consume, calls](
                   const moxsc::Status &status, int *numNeeded,
                   kuwb::Blob *data, moxsc::Channel *channel) {
            EXPECT_EQ(&d_channel, channel);
            EXPECT_EQ(9, status.source);
            std::string entry = name + ":" +
                                moxsc::Status::toAscii(status.category);
            if (status.isSuccess()) {
                // A failed assertion leaves the lambda at once, before the null pointer would be
                // used and before an entry is logged.
                ASSERT_NE(nullptr, numNeeded);
                ASSERT_NE(nullptr, data);
                std::string bytes;
                kuwb::BlobUtil::copyToString(&bytes, *data);
                // A negative `consume` takes everything; otherwise at most `consume` bytes go.
                // With 2 and "ab123", "ab" is logged and "123" stays in the blob for the next call
                // or request.
                const int take = consume < 0 ? data->length()
                                             : std::min(consume,
                                                        data->length());
                bytes.resize(std::size_t(take));
                kuwb::BlobUtil::erase(data, 0, take);
                // The index is the number of earlier calls: with `more` = {6}, the first call asks
                // for 6 bytes and the second for 0, which ends the request.
                entry += ":" + bytes;
                *numNeeded = *calls < more.size() ? more[*calls] : 0;
            }
            else {
                // Timeouts and cancellations carry no data, so both pointers must be null.
                EXPECT_EQ(nullptr, numNeeded);
                EXPECT_EQ(nullptr, data);
            }
            ++*calls;
            d_log.push_back(entry);
        };
    }

    // Members are destroyed in reverse order. The manager comes last so that it goes first, while
    // the factory, channel, schedule and log it was given or refers to still exist.
    kuwb::PooledBlobBufferFactory d_factory;
    SourceChannel                 d_channel;
    std::vector<Scheduled>        d_scheduled;
    std::vector<std::string>      d_log;
    moxsc::ReadCbManager          d_manager;
};

TEST_F(ReadCbManagerTest, CallsWhenEnoughBytesAreHeld)
{
    d_manager.read(4, recorder("r"), kyrs::TimeInterval());
    ASSERT_EQ(1u, d_scheduled.size()) << "only the drain: no timeout given";
    runImmediate();
    EXPECT_EQ(1, d_manager.numActive());

    feed("abc");
    EXPECT_TRUE(d_log.empty()) << "3 bytes do not satisfy a read of 4";
    EXPECT_EQ(3, d_manager.numBytesHeld());
    feed("d");
    EXPECT_EQ((std::vector<std::string>{"r:SUCCESS:abcd"}), d_log);
    EXPECT_EQ(0, d_manager.numActive());
    EXPECT_EQ(0, d_manager.numBytesHeld());

    // Data held before the read: the drain serves it.
    feed("wxyz");
    // With no request active, the four bytes fed above went to the held data. This call only
    // queues the read.
    d_manager.read(4, recorder("s"), kyrs::TimeInterval());
    EXPECT_EQ(1u, d_log.size()) << "nothing runs before the drain";
    runImmediate();
    EXPECT_EQ("s:SUCCESS:wxyz", d_log.back());
}

TEST_F(ReadCbManagerTest, HeadAskingForMoreStaysAndBlocksTheOthers)
{
    // The head takes 2 bytes and then asks for 6, then for 0.
    d_manager.read(2, recorder("head", {6}, 2), kyrs::TimeInterval());
    // Wants a single byte, so it could be served from the 3 bytes left over below if requests were
    // allowed to overtake the head.
    d_manager.read(1, recorder("next"), kyrs::TimeInterval());
    runImmediate();
    EXPECT_EQ(2, d_manager.numActive());

    feed("ab123");
    EXPECT_EQ((std::vector<std::string>{"head:SUCCESS:ab"}), d_log)
        << "3 bytes left, the head wants 6: the next request waits";
    // Joins the held "123" to make 6 bytes. The head takes "12" and asks for 0, so it is popped;
    // the next request needs 1 byte and takes all of the remaining "3456".
    feed("456");
    EXPECT_EQ((std::vector<std::string>{"head:SUCCESS:ab",
                                        "head:SUCCESS:12",
                                        "next:SUCCESS:3456"}),
              d_log);
    EXPECT_EQ(0, d_manager.numActive());
}

TEST_F(ReadCbManagerTest, TimeoutOfAnActiveRequestAndOfAFinishedOne)
{
    d_manager.read(4, recorder("late"), kyrs::TimeInterval(100, 0));
    // Both requests want 4 bytes, so the single feed below can serve just one of them: the one at
    // the head once the other has expired.
    d_manager.read(4, recorder("done"), kyrs::TimeInterval(100, 0));
    runImmediate();
    // The first drain moved both requests and the second found nothing to move. `runImmediate`
    // keeps the timed entries in order, so index 0 belongs to "late".
    ASSERT_EQ(2u, d_scheduled.size()) << "two expiries wait";

    // A request finishes before its own expiry; that expiry is then
    // ignored, while the first one's fires.  Put the finishing one first by
    // cancelling order: feed data after the first request has expired.
    Scheduled firstExpiry = d_scheduled[0];
    // The entry was copied out first, since erasing shifts the expiry of "done" into its place.
    d_scheduled.erase(d_scheduled.begin());
    firstExpiry.functor();
    EXPECT_EQ((std::vector<std::string>{"late:TIMEOUT"}), d_log);

    feed("1234");
    EXPECT_EQ("done:SUCCESS:1234", d_log.back());
    // Searches the active list for an id that was popped when the data were served, so no callback
    // is called.
    runTimed();   // the finished request's expiry
    EXPECT_EQ(2u, d_log.size()) << "a finished request's timeout is ignored";
}

TEST_F(ReadCbManagerTest, CancelCallsEveryActiveRequestInOrder)
{
    d_manager.read(1, recorder("a"), kyrs::TimeInterval());
    d_manager.read(1, recorder("b"), kyrs::TimeInterval());
    d_manager.read(1, recorder("c"), kyrs::TimeInterval());
    // Makes the three requests active; cancellation works on the active list.
    runImmediate();
    d_manager.cancel();
    EXPECT_TRUE(d_log.empty()) << "cancellation is scheduled, not immediate";
    runImmediate();
    EXPECT_EQ((std::vector<std::string>{"a:CANCELED", "b:CANCELED",
                                        "c:CANCELED"}),
              d_log);
    EXPECT_EQ(0, d_manager.numActive());
}

TEST_F(ReadCbManagerTest, NothingRunsOnceClosed)
{
    // One request with a timeout and one without, so that data, cancellation and expiry can each
    // be tried after the close.
    d_manager.read(1, recorder("a"), kyrs::TimeInterval(100, 0));
    d_manager.read(1, recorder("b"), kyrs::TimeInterval());
    runImmediate();
    d_manager.close();
    EXPECT_TRUE(d_manager.isClosed());
    feed("xyz");
    // Still schedules its functor when closed; the functor itself finds the flag set and calls
    // nobody.
    d_manager.cancel();
    runImmediate();
    runTimed();
    EXPECT_TRUE(d_log.empty());
}

TEST_F(ReadCbManagerTest, DroppingOnceClosedDestroysTheWaitingRequestsUnrun)
{
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // Each wrapped callback owns a copy of the token, so `watch` expires exactly when the last
    // request holding one is destroyed.
    const auto holding = [this](const std::string          &name,
                                const std::shared_ptr<int> &token) {
        moxsc::Channel::ReadCallback inner = recorder(name);
        return moxsc::Channel::ReadCallback(
            [inner, token](const moxsc::Status &status, int *numNeeded,
                           kuwb::Blob *data, moxsc::Channel *channel) {
                inner(status, numNeeded, data, channel);
            });
    };
    d_manager.read(4, holding("active", token), kyrs::TimeInterval(100, 0));
    runImmediate();
    // Its drain is not run yet, so this request stays on the pending list while the first is
    // active. Dropping must clear both lists.
    d_manager.read(4, holding("pending", token), kyrs::TimeInterval());
    // Gives up the test's own reference; from here the two requests alone keep the token alive.
    token.reset();

    d_manager.dropRequests();
    EXPECT_FALSE(watch.expired()) << "an open manager keeps its requests";
    // Counts the active request; the pending one is not included.
    EXPECT_EQ(1, d_manager.numActive());

    d_manager.close();
    d_manager.dropRequests();
    EXPECT_TRUE(watch.expired()) << "active and pending requests went";
    EXPECT_EQ(0, d_manager.numActive());
    feed("abcd");
    // Runs the drain left over from the second read, which now finds both lists empty. It also
    // clears the way for `runTimed`, which accepts timed entries only.
    runImmediate();
    runTimed();
    EXPECT_TRUE(d_log.empty()) << "none was called";
}

TEST_F(ReadCbManagerTest, EmptyCallbackThrowsBadFunctionCall)
{
    // Storing an empty callback succeeds; the exception comes when the manager calls it.
    d_manager.read(1, moxsc::Channel::ReadCallback(), kyrs::TimeInterval());
    runImmediate();
    EXPECT_THROW(feed("x"), std::bad_function_call);
    // The lock was released by the unwinding: the manager still works.
    d_manager.close();
    // Getting this far is part of the check: `close` takes the dispatch lock and would spin
    // forever if it were still held.
    EXPECT_TRUE(d_manager.isClosed());
}

}  // namespace
