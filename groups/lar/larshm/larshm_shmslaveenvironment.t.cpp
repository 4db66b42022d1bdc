#include <larshm_shmslaveenvironment.h>

#include <ephn_socket.h>
#include <mefp_eventdispatcher.h>

#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace larshm_shmslaveenvironment_test {
namespace {

const std::chrono::seconds k_WAIT(20);

struct Logged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    int count(const std::string& text, int severity) const
    {
        int n = 0;
        for (const auto& p : observer.publications()) {
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }
};

// A socket that keeps the handler's read until the test fails it.
class HeldSocket : public ephn::Socket, public mefp::EventDispatcher {
  public:
    std::mutex              mutex;
    std::condition_variable changed;
    Callback                pendingRead;

    void read(void *, int, const Callback& callback) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        pendingRead = callback;
        changed.notify_all();
    }
    void write(const void *, int, const Callback&) override {}
    mefp::EventDispatcher *eventDispatcher() override { return this; }
    void dispatch(const Event&) override {}

    // Fails the outstanding read (bounded wait for it).
    bool failRead()
    {
        Callback callback;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, k_WAIT, [this] { return bool(pendingRead); })) {
                return false;
            }
            callback = std::move(pendingRead);
            pendingRead = nullptr;
        }
        callback(-2, 0);
        return true;
    }
};

struct Calls {
    std::mutex              mutex;
    std::condition_variable changed;
    int                     connects = 0;
    int                     losses   = 0;
    std::thread::id         connectThread;
    int                     stateAtConnect = 99;

    bool waitFor(const int& counter)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, k_WAIT, [&] { return counter > 0; });
    }
};

// Both executors: `start` returns 1 before the connect callback, which
// runs on another thread; the state is 1 until then and 0 after; a closed
// socket reports the loss once, with its INFO record.
TEST(LarshmShmSlaveEnvironment, StartsConnectsAndReportsTheLoss)
{
    for (bool useEventManager : {true, false}) {
        Logged                     log;
        auto                       socket = std::make_shared<HeldSocket>();
        HeldSocket                *held   = socket.get();
        Calls                      calls;
        std::mutex                 gate;
        std::unique_lock<std::mutex> holdConnect(gate);
        larshm::ShmSlaveEnvironment env(socket, 55777, useEventManager);
        larshm::ShmSlaveEnvironment *envp = &env;
        EXPECT_EQ(1, env.state());
        const int rc = env.start(
            [&](bool up) {
                std::lock_guard<std::mutex> wait(gate);  // after start returned
                std::lock_guard<std::mutex> guard(calls.mutex);
                EXPECT_TRUE(up);
                calls.stateAtConnect = envp->state();
                calls.connectThread  = std::this_thread::get_id();
                ++calls.connects;
                calls.changed.notify_all();
            },
            [&] {
                std::lock_guard<std::mutex> guard(calls.mutex);
                ++calls.losses;
                calls.changed.notify_all();
            },
            nullptr);
        // The state may already be 0 here: the executor sets it before the
        // callback, which the gate holds.
        EXPECT_EQ(1, rc) << useEventManager;
        holdConnect.unlock();
        ASSERT_TRUE(calls.waitFor(calls.connects)) << useEventManager;
        EXPECT_EQ(0, calls.stateAtConnect);
        EXPECT_EQ(0, env.state());
        EXPECT_NE(std::this_thread::get_id(), calls.connectThread);
        EXPECT_NE(nullptr, env.routerHandler());
        EXPECT_NE(nullptr, env.networkInterface());

        ASSERT_TRUE(held->failRead());
        ASSERT_TRUE(calls.waitFor(calls.losses));
        EXPECT_EQ(1, calls.losses);
        EXPECT_EQ(1, log.count("Shared memory socket closed", int(kivl_Severity::e_INFO)));
        EXPECT_EQ(0, env.state()) << "the state stays 0 after the loss";
    }
}

TEST(LarshmShmSlaveEnvironment, NameIdentityAndAnEmptyConnectCallback)
{
    larshm::ShmSlaveEnvironment env(std::make_shared<HeldSocket>(), 55777, false);
    std::string                 name;
    env.name(&name);
    EXPECT_EQ("m55777", name);
    lazt::XelvoId id;
    env.id(&id);
    EXPECT_EQ(55777, id.port);
    EXPECT_EQ(0, id.peerport);
    EXPECT_EQ(300, id.conntype);
    EXPECT_FALSE(id.executable.has_value());

    EXPECT_EQ(1, env.start(nullptr, [] {}, nullptr));
    for (int i = 0; i < 20000 && env.state() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // bounded
    }
    EXPECT_EQ(0, env.state());
}

}  // close unnamed namespace
}  // close namespace larshm_shmslaveenvironment_test
