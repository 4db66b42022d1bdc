/*
 * Exercises Channel against fake network objects and a queue run by hand on the test's own thread.
 * The fakes write what they are asked to send into vectors and counters owned by the test, so
 * results can still be read once the channel has released the fake. Reads are activated through
 * the queue's timer function, so the tests call runAll for them besides feeding bytes with
 * deliver. closeNow is called directly in place of the posted close job.
 */
#include <a_moxhud_channel.h>

#include <moxsc_channelstateobserver.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace a_moxhud_channel_test {
namespace {

std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// The factory is static because the returned blob still refers to it after this function ends.
kuwb::Blob blobOf(const std::string &bytes)
{
    static kuwb::PooledBlobBufferFactory factory(8);
    kuwb::Blob                           blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), static_cast<int>(bytes.size()));
    return blob;
}

// Copies of one request in plain strings, because the request is built on the stack of
// Channel::write and is gone when that returns. Entry i of types belongs to entry i of payloads.
struct SentRequest {
    std::int64_t             correlator;
    bool                     doNotReply;
    std::vector<std::string> types;
    std::vector<std::string> payloads;
};

// The channel owns this object and lets go of it when it closes, so the records live outside,
// behind pointers that must outlast the channel.
struct FakeClientSession : hudp::ClientSession {
    std::vector<SentRequest> *sent;
    int                      *closes;
    hudt::Correlator          tag;

    FakeClientSession(std::vector<SentRequest> *s, int *c) : sent(s), closes(c) {}
    void cancelRequest(const hudt::Correlator &) override {}
    void close() override { ++*closes; }
    int  sendRequest(const hudt::Request &request) override
    {
        SentRequest r{request.correlator.integer(), request.doNotReply, {}, {}};
        for (const hudt::MessageElement &e : request.message.payload()) {
            r.types.emplace_back(e.type());
            r.payloads.push_back(text(e.data()));
        }
        sent->push_back(r);
        return 0;
    }
    const hudt::Correlator &correlator() const override { return tag; }
};

struct Response {
    std::vector<std::string> payloads;
    bool                     isFinal;
};

// Records responses the way FakeClientSession records requests. A message without payload gives an
// empty list, unlike a write of no bytes, which gives a list holding one empty string.
struct FakeContext : hudp::RequestContext {
    std::vector<Response> *responses;
    explicit FakeContext(std::vector<Response> *r) : responses(r) {}
    void setCorrelator(const hudt::Correlator &) override {}
    void sendResponse(const hudt::Message &message, bool isFinal) override
    {
        Response r{{}, isFinal};
        for (const hudt::MessageElement &e : message.payload()) {
            r.payloads.push_back(text(e.data()));
        }
        responses->push_back(r);
    }
    void                                 close() override {}
    hudt::Correlator                     correlator() override { return hudt::Correlator(); }
    bool                                 isCanceled() override { return false; }
    std::shared_ptr<hudp::ServerSession> serverSession() override { return nullptr; }
};

struct CountingObserver : moxsc::ChannelStateObserver {
    int downs = 0;
    void onChannelDown(moxsc::Channel *, void *) override { ++downs; }
};

// The session's queue, run by hand: jobs wait until `runAll`.
struct ManualQueue {
    std::vector<std::function<void()>> jobs;
    // Counts calls of close without running anything; a test that wants the close to happen calls
    // closeNow itself.
    int                                closePosts = 0;

    // The due time is ignored, so a job meant for later also runs at the next runAll. The function
    // holds this, so the queue must outlive every channel using it.
    a_moxhud::Channel::TimerFunction timer()
    {
        return [this](const std::function<void()> &job, const kyrs::TimeInterval &) {
            jobs.push_back(job);
        };
    }
    void runAll()
    {
        while (!jobs.empty()) {
            std::vector<std::function<void()>> now;
            // Jobs may add jobs, which would upset a loop over the vector itself; so the batch is
            // moved out first, and the outer loop picks up what was added meanwhile.
            now.swap(jobs);
            for (auto &job : now) {
                job();
            }
        }
    }
};

struct ClientChannel : ::testing::Test {
    std::vector<SentRequest> sent;
    int                      closes = 0;
    ManualQueue              queue;
    // Declared last so that it is destroyed first, while the queue, counter and vector it refers
    // to still exist.
    std::unique_ptr<a_moxhud::Channel> channel;

    ClientChannel()
    {
        channel.reset(new a_moxhud::Channel(
            kyrma::ManagedPtrUtil::make<FakeClientSession>(nullptr, &sent, &closes),
            queue.timer(), [this] { ++queue.closePosts; }, "hv://mbus", 7));
    }
};

TEST_F(ClientChannel, WritesAreNumberedRequestsOneWayFromTheSecond)
{
    // Starts with an error so that the comparison below proves that write overwrote it.
    moxsc::Status status(1, moxsc::Status::e_GENERIC_ERROR, 3, "stale");
    EXPECT_EQ(0, channel->write(&status, blobOf("first"), 1));
    EXPECT_EQ(moxsc::Status(), status) << "a successful write resets the status";
    EXPECT_EQ(0, channel->write(nullptr, blobOf("second"), 1));
    EXPECT_EQ(0, channel->write(nullptr, kuwb::Blob(), 1));
    ASSERT_EQ(3u, sent.size());
    // Correlator 1 is the only one that expects an answer; the third row is the empty blob, which
    // still goes out as one payload of no bytes.
    const struct {
        std::int64_t correlator;
        bool         doNotReply;
        const char  *payload;
    } expected[] = {{1, false, "first"}, {2, true, "second"}, {3, true, ""}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].correlator, sent[i].correlator);
        EXPECT_EQ(expected[i].doNotReply, sent[i].doNotReply);
        ASSERT_EQ(1u, sent[i].types.size()) << "exactly one payload, even for no bytes";
        EXPECT_EQ("raw", sent[i].types[0]);
        EXPECT_EQ(expected[i].payload, sent[i].payloads[0]);
    }
    EXPECT_EQ("hv://mbus", channel->peerUri());
    EXPECT_EQ(7, channel->sourceId());
}

TEST_F(ClientChannel, CloseOnlyPostsAndReadsWorkUntilTheCloseRuns)
{
    CountingObserver observer;
    channel->addObserver(&observer, nullptr);
    channel->close();
    EXPECT_EQ(1, queue.closePosts);
    EXPECT_EQ(0, closes) << "nothing closed before the posted job runs";

    std::string got;
    moxsc::Status status;
    ASSERT_EQ(0, channel->read(&status, 3,
                               [&](const moxsc::Status &s, int *needed, kuwb::Blob *data,
                                   moxsc::Channel *) {
                                   ASSERT_TRUE(s.isSuccess());
                                   got = text(*data).substr(0, 3);
                                   // The blob holds all five bytes of "abcde"; taking three leaves
                                   // "de" behind, and needed set to 0 marks the read as finished.
                                   kuwb::BlobUtil::erase(data, 0, 3);
                                   *needed = 0;
                               },
                               kyrs::TimeInterval()));
    kuwb::Blob data = blobOf("abcde");
    // The read is activated by a job on the queue, so the jobs have to run first for the callback
    // to be called within deliver.
    queue.runAll();
    channel->deliver(&data);
    EXPECT_EQ("abc", got);

    channel->closeNow();   // what the close job runs
    EXPECT_EQ(1, observer.downs);
    EXPECT_EQ(1, closes);
    EXPECT_TRUE(channel->isClosed());
    moxsc::Status closed;
    EXPECT_EQ(1, channel->read(&closed, 1, [](const moxsc::Status &, int *, kuwb::Blob *,
                                              moxsc::Channel *) {},
                               kyrs::TimeInterval()));
    EXPECT_EQ(moxsc::Status(7, moxsc::Status::e_CONNECTION, 0, "HUD session closed"), closed);
    EXPECT_EQ(1, channel->write(&closed, blobOf("late"), 1));
    EXPECT_EQ(moxsc::Status(7, moxsc::Status::e_CONNECTION, 0, "HUD session closed"), closed);
    EXPECT_TRUE(sent.empty()) << "the late write sent nothing";
    channel->closeNetworkSession();
    EXPECT_EQ(1, closes) << "the network session is closed once";
}

TEST_F(ClientChannel, DeliveredBytesWaitForReadsAndServeThemInOrder)
{
    kuwb::Blob early = blobOf("xy");
    channel->deliver(&early);   // no reader yet: held
    std::vector<std::string> reads;
    auto reader = [&](int size) {
        return [&reads, size](const moxsc::Status &, int *needed, kuwb::Blob *data,
                              moxsc::Channel *) {
            // The blob holds everything received so far, not just the bytes asked for, hence the
            // cut to size. The size is captured by value because the parameter ends with the call
            // to reader.
            reads.push_back(text(*data).substr(0, size));
            kuwb::BlobUtil::erase(data, 0, size);
            *needed = 0;
        };
    };
    channel->read(nullptr, 3, reader(3), kyrs::TimeInterval());
    channel->read(nullptr, 2, reader(2), kyrs::TimeInterval());
    queue.runAll();
    EXPECT_TRUE(reads.empty()) << "two bytes do not satisfy a read of three";
    // Together with the "xy" held back this makes "xyz12": the first read takes "xyz", and the
    // "12" left over completes the second within the same deliver.
    kuwb::Blob more = blobOf("z12");
    channel->deliver(&more);
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ("xyz", reads[0]);
    EXPECT_EQ("12", reads[1]);
}

TEST(ClientChannelLife, ReadsStillWaitingAtTheCloseAreDroppedUnrunAndLetGoOfTheChannel)
{
    // A read whose callback holds the channel (as a negotiation waiting for
    // its answer does) must not keep the closed channel alive for ever.
    std::vector<SentRequest> sent;
    int                      closes = 0;
    ManualQueue              queue;
    std::shared_ptr<a_moxhud::Channel> channel = std::make_shared<a_moxhud::Channel>(
        kyrma::ManagedPtrUtil::make<FakeClientSession>(nullptr, &sent, &closes), queue.timer(),
        [] {}, "hv://mbus", 7);
    std::weak_ptr<a_moxhud::Channel> watch = channel;
    int                              calls = 0;
    // Capturing channel by value closes a ring: the channel holds the read, and the read holds the
    // channel.
    moxsc::Channel::ReadCallback held = [&calls, channel](const moxsc::Status &, int *needed,
                                                          kuwb::Blob *, moxsc::Channel *) {
        ++calls;
        if (needed) {
            *needed = 0;
        }
    };
    ASSERT_EQ(0, channel->read(nullptr, 4, held, kyrs::TimeInterval()));
    queue.runAll();   // active now
    ASSERT_EQ(0, channel->read(nullptr, 4, held, kyrs::TimeInterval()));   // still pending
    // The test gives up its own references, here and by the reset below, so that only the two
    // registered reads keep the channel alive.
    held = nullptr;
    a_moxhud::Channel *raw = channel.get();
    channel.reset();
    ASSERT_FALSE(watch.expired()) << "the reads hold it";

    raw->closeNow();   // what the close job runs; the channel may go inside
    EXPECT_TRUE(watch.expired()) << "the dropped reads released the channel";
    EXPECT_EQ(0, calls) << "nothing runs once closed";
    EXPECT_EQ(1, closes);
    // The second read's job was never run and is still in the vector; clearing it keeps it from
    // running against the released channel.
    queue.jobs.clear();   // the factory drops the jobs of a closed session
}

TEST(ServerChannel, WritesAreNonFinalResponsesAndCloseSendsOneEmptyFinal)
{
    std::vector<Response> responses;
    ManualQueue           queue;
    a_moxhud::Channel     channel(kyrma::ManagedPtrUtil::make<FakeContext>(nullptr, &responses),
                                  queue.timer(), [] {}, "hv://mbus(1)", 0);
    EXPECT_EQ(0, channel.write(nullptr, blobOf("one"), 1));
    EXPECT_EQ(0, channel.write(nullptr, blobOf("two"), 1));
    channel.closeNow();
    // A second close must add nothing: two writes and one final response make the three counted
    // below.
    channel.closeNow();
    ASSERT_EQ(3u, responses.size());
    EXPECT_FALSE(responses[0].isFinal);
    EXPECT_EQ(std::vector<std::string>{"one"}, responses[0].payloads);
    EXPECT_FALSE(responses[1].isFinal);
    EXPECT_TRUE(responses[2].isFinal);
    EXPECT_TRUE(responses[2].payloads.empty()) << "the final response is empty";
    EXPECT_EQ(1, channel.write(nullptr, blobOf("late"), 1));
    EXPECT_EQ(3u, responses.size());
}

}  // namespace
}  // namespace a_moxhud_channel_test
