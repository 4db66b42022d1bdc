#include <ephn_socketutil.h>

#include <mefp_eventdispatcher.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Runs dispatched events in order on a thread of its own.
class ThreadDispatcher : public mefp::EventDispatcher {
  public:
    ThreadDispatcher() : d_thread([this] { run(); }) {}
    ~ThreadDispatcher() override
    {
        dispatch([this] { d_done = true; });
        d_thread.join();
    }
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_queue.push_back(event);
        d_ready.notify_one();
    }
    std::thread::id threadId() const { return d_thread.get_id(); }

  private:
    void run()
    {
        while (!d_done) {
            Event event;
            {
                std::unique_lock<std::mutex> lock(d_mutex);
                d_ready.wait(lock, [this] { return !d_queue.empty(); });
                event = std::move(d_queue.front());
                d_queue.pop_front();
            }
            event();
        }
    }

    std::mutex              d_mutex;
    std::condition_variable d_ready;
    std::deque<Event>       d_queue;
    bool                    d_done = false;  // touched on the thread only
    std::thread             d_thread;
};

// A socket that answers each read or write with the next scripted
// (status, count) on its dispatcher thread, and records what was asked.
class ScriptedSocket : public ephn::Socket {
  public:
    struct Call {
        const void *buffer;
        int         size;
    };

    explicit ScriptedSocket(std::vector<std::pair<int, int>> script)
    : d_script(std::move(script))
    {
    }
    void read(void *buffer, int size, const Callback &callback) override
    {
        answer(buffer, size, callback);
    }
    void write(const void *buffer, int size, const Callback &callback) override
    {
        answer(buffer, size, callback);
    }
    mefp::EventDispatcher *eventDispatcher() override { return &d_dispatcher; }

    std::vector<Call> calls;  // read only after the final callback
    bool              completedOnDispatcher = true;

  private:
    void answer(const void *buffer, int size, const Callback &callback)
    {
        calls.push_back({buffer, size});
        const std::pair<int, int> step = d_script.at(calls.size() - 1);
        d_dispatcher.dispatch([this, step, callback] {
            if (std::this_thread::get_id() != d_dispatcher.threadId()) {
                completedOnDispatcher = false;
            }
            callback(step.first, step.second);
        });
    }

    std::vector<std::pair<int, int>> d_script;
    ThreadDispatcher                 d_dispatcher;
};

// Collects the final (status, total) and how often the callback ran.
struct Outcome {
    std::promise<std::pair<int, int>> promise;
    int                               numCalls = 0;

    ephn::Socket::Callback callback()
    {
        return [this](int status, int total) {
            ++numCalls;
            promise.set_value({status, total});
        };
    }
    std::pair<int, int> wait() { return promise.get_future().get(); }
};

struct ConnectBuffer {
    char bytes[392];
};

TEST(SocketUtilTest, ReadLoopsUntilTheMinimumAndAdvancesTheBuffer)
{
    ScriptedSocket socket({{0, 100}, {0, 200}, {0, 92}});
    ConnectBuffer  buffer;
    Outcome        outcome;
    ephn::SocketUtil::readFixed(&socket, &buffer, outcome.callback());
    EXPECT_EQ(std::make_pair(0, 392), outcome.wait());
    EXPECT_EQ(1, outcome.numCalls);
    ASSERT_EQ(3u, socket.calls.size());
    const int offsets[] = {0, 100, 300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buffer.bytes + offsets[i], socket.calls[i].buffer) << i;
        EXPECT_EQ(392 - offsets[i], socket.calls[i].size) << i;
    }
    EXPECT_TRUE(socket.completedOnDispatcher);
}

TEST(SocketUtilTest, ReadStopsAtTheMinimumNotTheSize)
{
    ScriptedSocket socket({{0, 30}, {0, 40}});
    char           buffer[100];
    Outcome        outcome;
    ephn::SocketUtil::read(&socket, buffer, 100, 50, 0, outcome.callback());
    EXPECT_EQ(std::make_pair(0, 70), outcome.wait());
    EXPECT_EQ(2u, socket.calls.size());
}

TEST(SocketUtilTest, ReadFailureReportsTheBytesBeforeIt)
{
    const std::pair<int, int> failures[] = {{-1, 0}, {-2, 0}};
    for (const auto &failure : failures) {
        ScriptedSocket socket({{0, 100}, failure});
        ConnectBuffer  buffer;
        Outcome        outcome;
        ephn::SocketUtil::readFixed(&socket, &buffer, outcome.callback());
        EXPECT_EQ(std::make_pair(failure.first, 100), outcome.wait())
            << failure.first;
        EXPECT_EQ(1, outcome.numCalls);
        EXPECT_EQ(2u, socket.calls.size());
    }
}

TEST(SocketUtilTest, ReadMinimumAboveSizeIsRefusedAtOnce)
{
    ScriptedSocket socket({});
    char           buffer[10];
    Outcome        outcome;
    ephn::SocketUtil::read(&socket, buffer, 10, 11, 0, outcome.callback());
    EXPECT_EQ(std::make_pair(-1, 0), outcome.wait());
    EXPECT_TRUE(socket.calls.empty());
}

TEST(SocketUtilTest, WriteRepeatsThePartNotAccepted)
{
    ScriptedSocket socket({{0, 1000}, {0, 500}});
    const std::vector<char> data(1500, 'x');
    Outcome                 outcome;
    ephn::SocketUtil::write(&socket, data.data(), 1500, outcome.callback());
    EXPECT_EQ(std::make_pair(0, 1500), outcome.wait());
    ASSERT_EQ(2u, socket.calls.size());
    EXPECT_EQ(data.data() + 1000, socket.calls[1].buffer);
    EXPECT_EQ(500, socket.calls[1].size);
}

TEST(SocketUtilTest, WriteAcceptedWholeTakesOneSocketWrite)
{
    ScriptedSocket socket({{0, 64}});
    const char     data[64] = {};
    Outcome        outcome;
    ephn::SocketUtil::write(&socket, data, 64, 10, outcome.callback());
    EXPECT_EQ(std::make_pair(0, 74), outcome.wait());
    EXPECT_EQ(1u, socket.calls.size());
}

TEST(SocketUtilTest, WriteFailureReportsTheTotalBeforeIt)
{
    ScriptedSocket socket({{0, 10}, {-2, 0}});
    const char     data[64] = {};
    Outcome        outcome;
    ephn::SocketUtil::write(&socket, data, 64, outcome.callback());
    EXPECT_EQ(std::make_pair(-2, 10), outcome.wait());
    EXPECT_EQ(1, outcome.numCalls);
}

TEST(SocketUtilTest, EmptyCallbackThrowsBadFunctionCall)
{
    // A socket completing on the calling thread lets the throw reach us.
    struct InlineSocket : ephn::Socket {
        void read(void *, int size, const Callback &callback) override
        {
            callback(0, size);
        }
        void write(const void *, int size, const Callback &callback) override
        {
            callback(0, size);
        }
        mefp::EventDispatcher *eventDispatcher() override { return nullptr; }
    } socket;
    char buffer[8];
    EXPECT_THROW(ephn::SocketUtil::read(&socket, buffer, 8, 8, 0, {}),
                 std::bad_function_call);
    EXPECT_THROW(ephn::SocketUtil::write(&socket, buffer, 8, {}),
                 std::bad_function_call);
}

}  // namespace
