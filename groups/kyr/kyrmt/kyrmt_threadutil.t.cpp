/*
 * Starts real threads through ThreadUtil and checks what shows from outside: the blocks the global
 * allocator gave out and got back, the name the system reports and the handle the creator
 * receives. The allocation tests read the counters at points where a join or a latch fixes what
 * the thread still holds. Prefetch and sleep are checked by their visible effect alone. The
 * scenarios that shut the thread layer down for good, or that end the process, run in child
 * processes.
 */
#include <kyrmt_threadutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <string>

namespace {

using kyrmt::ThreadAttributes;
using kyrmt::ThreadUtil;
typedef ThreadUtil::Handle Handle;

// Installs a test allocator as the global allocator for one test.
class GlobalAllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override { kyrma::DefaultAllocator::setGlobalAllocator(&d_ta); }
    void TearDown() override
    {
        // d_ta is a member and dies with the fixture, so the global allocator must stop pointing
        // at it first.
        kyrma::DefaultAllocator::setGlobalAllocator(nullptr);
        EXPECT_EQ(0, d_ta.numMismatches());
    }

    kyrma::TestAllocator d_ta;
};

// A function object that counts its live copies.
struct Counted {
    // Atomic because a copy may be destroyed on another thread than the one that made it. The
    // struct has no move constructor, so a move goes through the copy constructor and is counted
    // too.
    static std::atomic<int> s_live;
    std::atomic<int>       *d_calls;

    explicit Counted(std::atomic<int> *calls) : d_calls(calls) { ++s_live; }
    Counted(const Counted &other) : d_calls(other.d_calls) { ++s_live; }
    ~Counted() { --s_live; }
    void operator()() const { ++*d_calls; }
};
std::atomic<int> Counted::s_live{0};

// The inner scope ends the life of the caller's own object, so s_live is 0 afterwards only if the
// thread's copy is gone as well.
TEST_F(GlobalAllocatorTest, FunctionObjectCopyRunsAndIsFreedByTheThread)
{
    std::atomic<int> calls{0};
    {
        Counted function(&calls);
        Handle  handle;
        ASSERT_EQ(0, ThreadUtil::create(&handle, function));
        EXPECT_FALSE(handle.isNull());
        EXPECT_EQ(0, ThreadUtil::join(&handle));
    }
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(0, Counted::s_live.load());
    EXPECT_EQ(1, d_ta.numAllocations()) << "one block for the copy";
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

TEST_F(GlobalAllocatorTest, NamedThreadKeepsItsNameUntilTheFunctionReturns)
{
    ThreadAttributes attributes;
    attributes.setThreadName("a thread name longer than any small buffer");
    // The latches hold the thread inside its function: running tells that it got there, release
    // keeps it there while the blocks are counted.
    std::latch running(1), release(1);
    char       osName[32] = {};
    Handle     handle;
    ASSERT_EQ(0, ThreadUtil::createWithAttributes(&handle, attributes, [&] {
        pthread_getname_np(pthread_self(), osName, sizeof osName);
        running.count_down();
        release.wait();
    }));
    running.wait();
    EXPECT_EQ(2, d_ta.numBlocksInUse()) << "the copy and its name";
    release.count_down();
    EXPECT_EQ(0, ThreadUtil::join(&handle));
    EXPECT_EQ(0, d_ta.numBlocksInUse());
    // The system keeps 15 bytes of the name. The join came first, so the thread no longer writes
    // osName.
    EXPECT_STREQ("a thread name l", osName);
}

struct PlainRun {
    int  d_calls = 0;
    char d_name[32] = {};
};

unsigned plainFunction(void *argument)
{
    PlainRun *run = static_cast<PlainRun *>(argument);
    ++run->d_calls;
    pthread_getname_np(pthread_self(), run->d_name, sizeof run->d_name);
    return 5;
}

TEST_F(GlobalAllocatorTest, PlainFunctionNeedsARecordOnlyWhenNamed)
{
    struct {
        const char *name;
        int         allocations;
    } const cases[] = {
        {"", 0},
        {"plain worker with a long name", 2},  // record and name
    };
    for (const auto &c : cases) {
        // The allocation count grows over both cases, so each case is judged by its difference
        // from this value.
        const std::int64_t before = d_ta.numAllocations();
        ThreadAttributes   attributes;
        attributes.setThreadName(c.name);
        PlainRun run;
        Handle   handle;
        ASSERT_EQ(0, ThreadUtil::create(&handle, attributes, &plainFunction,
                                        &run));
        EXPECT_EQ(0, ThreadUtil::join(&handle));
        EXPECT_EQ(1, run.d_calls) << "name '" << c.name << "'";
        EXPECT_EQ(c.allocations, d_ta.numAllocations() - before)
            << "name '" << c.name << "'";
        EXPECT_EQ(0, d_ta.numBlocksInUse()) << "name '" << c.name << "'";
        // An unnamed thread keeps its creator's name, so only the named case is compared, over the
        // 15 bytes that survive: "plain worker wi".
        if (*c.name) {
            EXPECT_EQ(0, std::strncmp(c.name, run.d_name, 15));
        }
    }
}

TEST(ThreadUtilTest, DetachedFunctionObjectThreadRuns)
{
    ThreadAttributes attributes;
    attributes.setDetachedState(ThreadAttributes::e_CREATE_DETACHED);
    std::latch        done(1);
    ThreadUtil::Id    seen = 0;
    Handle            handle;
    ASSERT_EQ(0, ThreadUtil::createWithAttributes(&handle, attributes, [&] {
        seen = ThreadUtil::selfId();
        done.count_down();
    }));
    EXPECT_TRUE(handle.isNull());
    // No join orders the two threads here, so this wait must come before seen is read.
    done.wait();
    EXPECT_EQ(handle.id(), seen);
    EXPECT_EQ(1, ThreadUtil::join(&handle));
}

TEST(ThreadUtilTest, PrefetchForWriteChangesNoByte)
{
    // A hint: asked for at every offset (lines' starts, their middles, the
    // last byte), including lines another thread wrote last, the bytes
    // stay what that thread and this one wrote.
    alignas(64) unsigned char bytes[4 * 64];
    // The value is cut to a byte: index 37 gives 260 and stores 4. The thread below then rewrites
    // the second line with 191 down to 128.
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    Handle handle;
    ASSERT_EQ(0, ThreadUtil::create(&handle, [&] {
        for (std::size_t i = 64; i < 128; ++i) {
            bytes[i] = static_cast<unsigned char>(255 - i);
        }
    }));
    ASSERT_EQ(0, ThreadUtil::join(&handle));
    unsigned char expected[sizeof bytes];
    std::memcpy(expected, bytes, sizeof bytes);
    for (std::size_t at = 0; at < sizeof bytes; ++at) {
        ThreadUtil::prefetchForWrite(bytes + at);
    }
    EXPECT_EQ(0, std::memcmp(expected, bytes, sizeof bytes));
    // Written right after the hint, a line holds what was written.
    bytes[70] = 0;
    // Both zeros change a byte: index 70 held 185 from the thread, index 130 held 143 from the
    // first loop.
    ThreadUtil::prefetchForWrite(bytes + 128);
    bytes[130] = 0;
    expected[70]  = 0;
    expected[130] = 0;
    EXPECT_EQ(0, std::memcmp(expected, bytes, sizeof bytes));
}

TEST(ThreadUtilTest, MicroSleepSleepsAtLeastAsAsked)
{
    struct {
        int microseconds;
        int seconds;
    } const cases[] = {{0, 0}, {1, 0}, {1500, 0}, {20000, 0}};
    // Only the lower bound is checked, since the scheduler may wake a thread late. The interval
    // takes nanoseconds: 1500 us becomes 1500000.
    for (const auto &c : cases) {
        const kyrs::TimeInterval start = kyrs::SystemTime::nowMonotonicClock();
        ThreadUtil::microSleep(c.microseconds, c.seconds);
        const kyrs::TimeInterval elapsed =
            kyrs::SystemTime::nowMonotonicClock() - start;
        EXPECT_LE(kyrs::TimeInterval(c.seconds, c.microseconds * 1000LL),
                  elapsed)
            << c.microseconds << " us";
    }
}

// Creation after shutdown fails; the function object copy is then released
// at once.  Shutdown is process-wide, hence the child process.
int failedCreationScenario()
{
    // Each failed step returns its own code, so the child's exit status tells which one it was.
    kyrma::TestAllocator ta;
    kyrma::DefaultAllocator::setGlobalAllocator(&ta);
    kyrmt::ThreadUtilImpl::shutdown();
    std::atomic<int> calls{0};
    Handle           handle;
    ThreadAttributes attributes;
    attributes.setThreadName("a name that needs its own block");
    if (ThreadUtil::createWithAttributes(&handle, attributes,
                                         Counted(&calls)) != 1) {
        return 10;
    }
    // The temporary Counted died at the end of the condition above, so a count other than 0 would
    // be a copy left behind.
    if (!handle.isInvalid() || Counted::s_live != 0 || calls != 0) {
        return 11;
    }
    // At least one allocation must have happened; otherwise having no block in use would prove
    // nothing about the release.
    if (ta.numAllocations() == 0 || ta.numBlocksInUse() != 0) {
        return 12;
    }
    // The null argument is never dereferenced, because the refused creation means plainFunction
    // does not run.
    if (ThreadUtil::create(&handle, attributes, &plainFunction, nullptr) != 1
        || ta.numBlocksInUse() != 0) {
        return 13;
    }
    kyrma::DefaultAllocator::setGlobalAllocator(nullptr);
    return 0;
}

TEST(ThreadUtilDeathTest, FailedCreationReleasesTheCopyAtOnce)
{
    // In this style the child runs the test binary afresh, so it does not inherit the threads of
    // this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(failedCreationScenario()),
                ::testing::ExitedWithCode(0), "");
}

// Calling an empty std::function throws std::bad_function_call. Nothing catches it in the new
// thread, so the process terminates and the exception's name appears on stderr. The join keeps the
// statement from finishing before that happens.
TEST(ThreadUtilDeathTest, EmptyFunctionObjectThrowsInTheNewThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Handle handle;
            ThreadUtil::create(&handle, std::function<void()>());
            ThreadUtil::join(&handle);
        },
        "bad_function_call");
}

}  // close unnamed namespace
