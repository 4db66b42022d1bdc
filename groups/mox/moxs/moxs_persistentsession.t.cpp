// The length splitter, continuous reading, negotiation and writing of a
// persistent session over an in-process channel.

#include <moxs_persistentsession.h>

#include <moxs_persistentappsession.h>
#include <moxs_testchannel.t.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace moxs_test;

// A blob of `bytes` spread over buffers of `bufferSize` bytes.
kuwb::Blob makeBlob(kuwb::BlobBufferFactory *factory, const std::string &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// The big-endian length prefix: 16 gives the bytes 00 00 00 10. The initializer list keeps zero
// bytes, which a C string would end at.
std::string lengthWord(std::uint32_t length)
{
    return std::string{char(length >> 24), char(length >> 16),
                       char(length >> 8), char(length)};
}

TEST(PersistentSessionSplitterTest, CutsOneWholeMessagePerCall)
{
    kuwb::PooledBlobBufferFactory small(3);   // lengths straddle buffers
    // `left` counts the bytes that must remain in `data`. In "one and a half" the first message
    // takes 9 bytes and leaves 6, a length word of 10 and "ab". In "incomplete" all 8 bytes stay,
    // because nothing is erased until 16 are there.
    const struct {
        const char *name;
        std::string data;
        int         result;
        int         numNeeded;
        std::string message;
        int         left;
    } cases[] = {
        {"empty", "", 0, 4, "", 0},
        {"three bytes", "abc", 0, 4, "", 3},
        {"length 4 is invalid", lengthWord(4) + "xx", -1, -1, "", 6},
        {"length 0 is invalid", lengthWord(0), -1, -1, "", 4},
        {"length above INT_MAX is invalid", lengthWord(0x80000000u) + "x",
         -1, -1, "", 5},
        {"length 16 with 12 bytes", lengthWord(16) + "0123456789ab", 0, 4,
         lengthWord(16) + "0123456789ab", 0},
        {"incomplete", lengthWord(16) + "0123", 0, 16, "", 8},
        {"one and a half", frame("hello") + lengthWord(10) + "ab", 0, 4,
         frame("hello"), 6},
        {"smallest", frame("z"), 0, 4, frame("z"), 0},
    };
    for (const auto &row : cases) {
        kuwb::Blob message(&small);
        // Old content shows that the splitter empties `message` even when it finds no whole
        // message or fails.
        kuwb::BlobUtil::appendBytes(&message, "old", 3);
        kuwb::Blob data      = makeBlob(&small, row.data);
        // Starts at -1, so the rows that fail and expect -1 prove that the splitter left it alone.
        int        numNeeded = -1;
        EXPECT_EQ(row.result, moxs::PersistentSession::defaultSplitter(
                                  &message, &numNeeded, &data))
            << row.name;
        EXPECT_EQ(row.numNeeded, numNeeded) << row.name;
        EXPECT_EQ(row.message, toString(message)) << row.name;
        EXPECT_EQ(row.left, data.length()) << row.name;
    }

    // The rest of "one and a half" asks for the second message's length.
    kuwb::Blob message(&small);
    kuwb::Blob data = makeBlob(&small, lengthWord(10) + "ab");
    int        numNeeded = 0;
    EXPECT_EQ(0, moxs::PersistentSession::defaultSplitter(&message, &numNeeded,
                                                          &data));
    // Only 6 of the 10 bytes are there, so the splitter asks for the full 10, not for the 4 that
    // are missing.
    EXPECT_EQ(10, numNeeded);
}

// Keeps the messages it receives.
class RecordingApp : public moxs::PersistentAppSession {
  public:
    explicit RecordingApp(moxs::PersistentSession *session)
    : d_session_p(session)
    {
    }
    void onMessage(const kuwb::Blob &message) override
    {
        // The delivery thread appends while the test thread reads, so both sides take the mutex.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_messages.push_back(toString(message));
    }
    moxs::PersistentSession *session() const override { return d_session_p; }

    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_messages;
    }

  private:
    // Not owned: the session owns this object, and an owning pointer back would form a cycle.
    moxs::PersistentSession *d_session_p;
    mutable std::mutex       d_mutex;
    std::vector<std::string> d_messages;
};

class PersistentSessionTest : public ::testing::Test {
  protected:
    // The 5 is the source id of the channel, which reappears as the first value of the statuses
    // expected below.
    PersistentSessionTest()
    : d_manager(&d_observer, levels())
    , d_channel(std::make_shared<TestChannel>("tcp://peer:7", 5))
    , d_session(d_channel, nullptr)
    {
    }

    // Lets trace and debug records through to the observer, since some tests look for them.
    // Static, because it runs while the fixture's members are still being constructed.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    RecordingApp *installApp()
    {
        auto app = kyrma::ManagedPtrUtil::make<RecordingApp>(nullptr,
                                                             &d_session);
        // Taken before the move. The session owns the application from then on, so the pointer
        // holds until the session is destroyed or given another one.
        RecordingApp *raw = app.get();
        d_session.setAppSession(std::move(app));
        return raw;
    }

    // The (severity, message) of this component's records containing
    // `text`.
    std::vector<std::pair<int, std::string>> logged(const std::string &text)
    {
        std::vector<std::pair<int, std::string>> result;
        for (const kivl_TestObserver::Publication &p :
             d_observer.publications()) {
            // The category test leaves out records that other components write with similar text.
            if (p.category == "MOXS.PERSISTENTSESSION" &&
                p.message.find(text) != std::string::npos) {
                result.emplace_back(p.severity, p.message);
            }
        }
        return result;
    }

    // The order matters: members are destroyed in reverse, so the session goes first, then the
    // channel, and the observer outlives the manager that was given its address.
    kivl_TestObserver            d_observer;
    kivl_LoggerManager           d_manager;
    std::shared_ptr<TestChannel> d_channel;
    moxs::PersistentSession      d_session;
};

TEST_F(PersistentSessionTest, DeliversWholeMessagesInOrderAcrossChunks)
{
    RecordingApp *app = installApp();
    const std::int64_t before = kyrs::HighResolutionTimer::nanoseconds();
    ASSERT_EQ(0, d_session.start());
    EXPECT_TRUE(d_session.isStarted());
    EXPECT_LE(before, d_session.lastActivity());
    ASSERT_EQ(1u, logged("Starting session with peer: tcp://peer:7").size());

    // The empty middle term adds nothing. The stream is three frames of 9, 18 and 5 bytes, 32 in
    // all.
    const std::string stream = frame("first") + frame("") .substr(0, 0) +
                               frame("second message") + frame("3");
    // Byte by byte, then the rest at once: the framing is the same.
    d_channel->deliver(stream.substr(0, 1));
    // The chunks end at bytes 1, 3 and 12: twice inside the first length word and once inside the
    // second, which starts at byte 9.
    d_channel->deliver(stream.substr(1, 2));
    d_channel->deliver(stream.substr(3, 9));
    d_channel->deliver(stream.substr(12));
    // Delivery runs on another thread, so the messages are compared only after `sync`.
    d_channel->sync();
    EXPECT_EQ((std::vector<std::string>{frame("first"),
                                        frame("second message"),
                                        frame("3")}),
              app->messages());

    const std::int64_t seen = d_session.lastActivity();
    d_channel->deliver(frame("later"));
    d_channel->sync();
    // Not a strict comparison, since two readings of the timer may be equal.
    EXPECT_LE(seen, d_session.lastActivity());
    EXPECT_EQ(4u, app->messages().size());
    EXPECT_FALSE(logged("Read blob from peer: tcp://peer:7\n").empty());
}

// Counts channel-down notifications.
struct DownCounter : moxsc::ChannelStateObserver {
    void onChannelDown(moxsc::Channel *, void *) override { ++d_downs; }
    // Atomic, because the count may be raised on a different thread from the one that polls it.
    std::atomic<int> d_downs{0};
};

TEST_F(PersistentSessionTest, FramingErrorClosesTheChannel)
{
    RecordingApp *app = installApp();
    DownCounter   observer;
    d_channel->addObserver(&observer, nullptr);
    ASSERT_EQ(0, d_session.start());
    // The valid frame must reach the application before the length of 4 stops the stream.
    d_channel->deliver(frame("ok") + lengthWord(4) + "zz");
    // Waits for the notification, since the close happens on the delivery side and not in this
    // call.
    ASSERT_TRUE(eventually([&] { return 1 == observer.d_downs.load(); }));
    EXPECT_TRUE(d_channel->isClosed());
    EXPECT_EQ((std::vector<std::string>{frame("ok")}), app->messages());
    const auto errors =
        logged("Unrecoverable error while reading data [peer: tcp://peer:7]");
    // Exactly one record: after the failure the read ends, so the bytes "zz" are never taken for
    // another length.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(kivl_Severity::e_ERROR, errors[0].first);
    // `observer` is a local, while the fixture's channel lives on after this body, so it must be
    // taken off the channel first.
    d_channel->removeObserver(&observer);
}

TEST_F(PersistentSessionTest, StartOnAClosedChannelFails)
{
    d_channel->close();
    EXPECT_EQ(-1, d_session.start());
    // A refused read leaves the session unstarted.
    EXPECT_FALSE(d_session.isStarted());
    const auto errors = logged("Could not read from channel: [peer: "
                               "tcp://peer:7, status: ");
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].second.find("CONNECTION"));
}

TEST_F(PersistentSessionTest, NegotiationMessagesThenTheContinuousRead)
{
    std::mutex               mutex;
    std::vector<std::string> negotiation;
    std::vector<moxsc::Status> errors;
    int                      calls = 0;
    // With a header of 8, a message needs at least 9 bytes; `frame("hello-1")` has 11. The
    // deadline of 600 seconds is far enough off not to interfere.
    ASSERT_EQ(0, d_session.negotiate(
                     nullptr, kyrs::TimeInterval(600, 0), 8,
                     [&](const kuwb::Blob &data) {
                         std::lock_guard<std::mutex> guard(mutex);
                         // The message is the first bytes of the data.
                         negotiation.push_back(toString(data));
                         ++calls;
                         return 1 == calls;   // stop after the second
                     },
                     [&](const moxsc::Status &status) {
                         std::lock_guard<std::mutex> guard(mutex);
                         errors.push_back(status);
                     }));
    // Two negotiation messages and an application message in one buffer,
    // then one more application message.
    d_channel->deliver(frame("hello-1") + frame("hello-2") + frame("app-1"));
    d_channel->sync();
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(2u, negotiation.size());
        // The first callback sees everything buffered, later messages included, so only the start
        // is compared.
        EXPECT_EQ(0u, negotiation[0].find(frame("hello-1")));
        // The first message was erased before the second call, and the application message still
        // follows the second.
        EXPECT_EQ(frame("hello-2") + frame("app-1"), negotiation[1]);
        EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(0, d_channel->numActiveReads()) << "false ends the read";

    RecordingApp *app = installApp();
    // `start` needs no new data for "app-1", which the negotiation left in the channel. It must
    // come ahead of "app-2".
    ASSERT_EQ(0, d_session.start());
    d_channel->deliver(frame("app-2"));
    d_channel->sync();
    EXPECT_EQ((std::vector<std::string>{frame("app-1"), frame("app-2")}),
              app->messages())
        << "bytes after the last negotiation message stay for the session";
}

TEST_F(PersistentSessionTest, NegotiationRejectsLengthsUpToTheHeader)
{
    // Each row has 8 bytes, just the minimum for this header, so the length is judged at once
    // instead of waiting for more data.
    const struct {
        const char   *name;
        std::string   data;
    } cases[] = {
        {"length equal to the header", lengthWord(8) + "1234"},
        {"length below the header", lengthWord(5) + "1234"},
        {"length above INT_MAX", lengthWord(0xFFFFFFF0u) + "1234"},
    };
    for (const auto &row : cases) {
        // A channel and session of its own for each row, so that a read ended by one row cannot
        // affect the next.
        auto channel = std::make_shared<TestChannel>("tcp://n:1", 5);
        moxs::PersistentSession session(channel, nullptr);
        std::promise<moxsc::Status> failed;
        int                         messages = 0;
        ASSERT_EQ(0, session.negotiate(
                         nullptr, kyrs::TimeInterval(600, 0), 8,
                         [&](const kuwb::Blob &) { ++messages; return true; },
                         [&](const moxsc::Status &status) {
                             failed.set_value(status);
                         }));
        channel->deliver(row.data);
        auto future = failed.get_future();
        // The error callback runs on the delivery thread; the future hands its status over, and a
        // callback that never comes fails the test instead of hanging it.
        ASSERT_EQ(std::future_status::ready, future.wait_for(k_WAIT))
            << row.name;
        // The source id is the channel's 5, while the category, the code -1 and the text come from
        // the session, as the channel itself reported no error.
        EXPECT_EQ(moxsc::Status(5, moxsc::Status::e_GENERIC_ERROR, -1,
                                "Invalid message length"),
                  future.get())
            << row.name;
        EXPECT_EQ(0, messages) << row.name;
    }
}

TEST_F(PersistentSessionTest, NegotiationDeadlineGivesTheChannelsTimeout)
{
    std::promise<moxsc::Status> failed;
    kyrs::TimeInterval          timeout;
    // Nothing is delivered in this test, so only the 20 ms deadline can end the read.
    timeout.addMilliseconds(20);
    ASSERT_EQ(0, d_session.negotiate(
                     nullptr, timeout, 8,
                     [](const kuwb::Blob &) { return true; },
                     [&](const moxsc::Status &status) {
                         failed.set_value(status);
                     }));
    auto future = failed.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(k_WAIT));
    // The channel's status reaches the error callback unchanged.
    EXPECT_EQ(moxsc::Status(5, moxsc::Status::e_TIMEOUT, 0), future.get());
    // The session logs before it calls the error callback, so the record exists once the future is
    // ready.
    EXPECT_EQ(1u, logged("Server negotiation read callback failed [peer: "
                         "tcp://peer:7, status: ").size());
}

TEST_F(PersistentSessionTest, WriteOnADownChannelLogsAtDebug)
{
    kuwb::PooledBlobBufferFactory factory(16);
    kuwb::Blob                    data = makeBlob(&factory, frame("out"));
    moxsc::Status                 status;
    EXPECT_EQ(0, d_session.write(&status, data));
    EXPECT_EQ(frame("out"), d_channel->written());

    d_channel->close();
    EXPECT_EQ(1, d_session.write(&status, data));
    EXPECT_EQ(moxsc::Status::e_CONNECTION, status.category);
    // With a null status the result is the same 1, but the record cannot show a status, as the
    // exact text below confirms.
    EXPECT_EQ(1, d_session.write(nullptr, data));
    const auto failures = logged("Failed to write on channel.");
    ASSERT_EQ(2u, failures.size());
    // Debug, not error, because both writes returned 1 for a channel that is down.
    EXPECT_EQ(kivl_Severity::e_DEBUG, failures[0].first);
    EXPECT_EQ(kivl_Severity::e_DEBUG, failures[1].first);
    EXPECT_NE(std::string::npos,
              failures[0].second.find("[peer: tcp://peer:7, status: ["));
    EXPECT_EQ("Failed to write on channel. [peer: tcp://peer:7]",
              failures[1].second);
}

TEST_F(PersistentSessionTest, ContractChecks)
{
    // Records violations and lets execution go on, so the code behind each failed assertion runs
    // too. The count adds up through the test: 1, 2, then 3.
    kyrs::ViolationRecorder violations;
    {
        // The null channel breaks only the constructor's contract. The session is never started,
        // and its destructor makes no call on the channel.
        moxs::PersistentSession orphan(nullptr, nullptr);
    }
    ASSERT_EQ(1, violations.count());
    EXPECT_EQ("d_channel", violations.texts()[0]);

    // A message with no application session installed.
    ASSERT_EQ(0, d_session.start());
    d_channel->deliver(frame("lost"));
    d_channel->sync();
    // The message is dropped after the violation, since `onRead` tests the application session
    // again before using it.
    ASSERT_EQ(2, violations.count());
    EXPECT_EQ("d_appSession_mp", violations.texts()[1]);

    // Returns before reaching the channel, so neither callback is used and the read begun by
    // `start` is left alone.
    EXPECT_EQ(-1, d_session.negotiate(nullptr, kyrs::TimeInterval(1, 0), 8,
                                      [](const kuwb::Blob &) { return true; },
                                      [](const moxsc::Status &) {}));
    ASSERT_EQ(3, violations.count());
    EXPECT_NE(std::string::npos,
              violations.texts()[2].find(
                  "Cannot negotiate, session already started"));
}

}  // namespace
