/*
 * Exercises the thread layer with real threads, from creation to shutdown. Most tests hand a small
 * struct on their own stack to an entry function; the thread writes what it saw there, and the
 * test reads it after a join or after a latch, which also keeps the struct alive long enough.
 * Latches fix the order wherever a result depends on whether the thread is still running. The key
 * tests share one global list of destructor calls, cleared before each of them. Shutdown cannot be
 * undone, so its scenario runs in a child process and reports through the exit code.
 */
#include <kyrmt_threadutilimpl.h>

#include <kyrs_log.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kyrmt::ThreadAttributes;
using kyrmt::ThreadUtilImpl;
typedef ThreadUtilImpl::Handle Handle;

// What a test thread saw of itself.
struct Probe {
    std::atomic<ThreadUtilImpl::Id> d_id{0};
    std::latch                      d_done{1};
    std::latch                      d_go{1};
    // A plain bool, so it has to be set before the thread is created; only then does the thread
    // wait on d_go.
    bool                            d_waitForGo = false;
};

unsigned runProbe(void *argument)
{
    Probe *probe = static_cast<Probe *>(argument);
    probe->d_id = ThreadUtilImpl::selfId();
    if (probe->d_waitForGo) {
        probe->d_go.wait();
    }
    probe->d_done.count_down();
    // join does not hand this code out; it only compares the exit status with PTHREAD_CANCELED, so
    // any ordinary code gives 0.
    return 7;
}

TEST(ThreadUtilImplTest, JoinableThreadIsJoinedOnceAndCarriesItsId)
{
    Probe  probe;
    Handle handle;
    EXPECT_TRUE(handle.isInvalid());
    ASSERT_EQ(0, ThreadUtilImpl::create(&handle, ThreadAttributes(),
                                        &runProbe, &probe));
    EXPECT_FALSE(handle.isNull());
    // The id is known before the thread's function has stored anything, because create waits for
    // the trampoline to publish it.
    EXPECT_NE(0u, handle.id());
    EXPECT_NE(ThreadUtilImpl::selfId(), handle.id());

    EXPECT_EQ(0, ThreadUtilImpl::join(&handle));
    // Join nulls the native handle but leaves the id, so the two can still be compared. Before the
    // join, probe.d_id might still be 0.
    EXPECT_EQ(probe.d_id.load(), handle.id());
    EXPECT_TRUE(handle.isNull());
    EXPECT_EQ(1, ThreadUtilImpl::join(&handle)) << "second join";
    EXPECT_EQ(2, ThreadUtilImpl::detach(&handle)) << "detach after join";
}

TEST(ThreadUtilImplTest, DetachedThreadHasNullHandleAndCannotBeJoined)
{
    Probe probe;
    ThreadAttributes attributes;
    attributes.setDetachedState(ThreadAttributes::e_CREATE_DETACHED);
    Handle handle;
    ASSERT_EQ(0, ThreadUtilImpl::create(&handle, attributes, &runProbe,
                                        &probe));
    EXPECT_TRUE(handle.isNull());
    // Null and invalid differ: a detached thread gets native handle 0 and a real id, while the
    // invalid handle has all bits set and id 0.
    EXPECT_FALSE(handle.isInvalid());
    EXPECT_NE(0u, handle.id());
    EXPECT_EQ(1, ThreadUtilImpl::join(&handle));
    EXPECT_EQ(2, ThreadUtilImpl::detach(&handle));
    // The thread cannot be joined, so this latch is what makes d_id ready to read and keeps probe
    // in place until the thread has used it.
    probe.d_done.wait();
    EXPECT_EQ(probe.d_id.load(), handle.id());
}

TEST(ThreadUtilImplTest, CreatorDetachesAJoinableThread)
{
    Probe probe;
    // Keeps the thread running until d_go opens, so that the detach meets a live thread and not
    // one that has already ended.
    probe.d_waitForGo = true;
    Handle handle;
    ASSERT_EQ(0, ThreadUtilImpl::create(&handle, ThreadAttributes(),
                                        &runProbe, &probe));
    EXPECT_EQ(0, ThreadUtilImpl::detach(&handle));
    EXPECT_TRUE(handle.isNull());
    EXPECT_EQ(2, ThreadUtilImpl::detach(&handle));
    EXPECT_EQ(1, ThreadUtilImpl::join(&handle));
    probe.d_go.count_down();
    probe.d_done.wait();
}

TEST(ThreadUtilImplTest, NullInvalidAndOwnHandlesAreRefused)
{
    Handle invalid;
    EXPECT_EQ(1, ThreadUtilImpl::join(&invalid));
    EXPECT_EQ(2, ThreadUtilImpl::detach(&invalid));

    Handle self = ThreadUtilImpl::self();
    EXPECT_EQ(ThreadUtilImpl::selfId(), self.id());
    EXPECT_EQ(1, ThreadUtilImpl::join(&self)) << "a thread joins itself";
    // This thread was not started through the thread layer.
    EXPECT_EQ(1, ThreadUtilImpl::detach(&self));
    EXPECT_FALSE(self.isNull());
}

// The id is the system's thread id, kept per thread; a forked child's
// thread answers with its own id, not the parent's it was copied from.
TEST(ThreadUtilImplTest, SelfIdIsTheSystemThreadIdAlsoAfterFork)
{
    // This call also fills the per-thread cache and registers the fork handler. Without it the
    // child would have no stale id to forget, and the check after the fork would prove little.
    const ThreadUtilImpl::Id parent = ThreadUtilImpl::selfId();
    EXPECT_EQ(static_cast<ThreadUtilImpl::Id>(gettid()), parent);
    EXPECT_EQ(parent, ThreadUtilImpl::selfId());

    ThreadUtilImpl::Id other = 0;
    // The cache is thread-local, so a new thread starts with 0 and reads its own id.
    std::thread([&] { other = ThreadUtilImpl::selfId(); }).join();
    EXPECT_NE(parent, other);
    EXPECT_NE(0, other);

    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        const bool own = ThreadUtilImpl::selfId() == static_cast<ThreadUtilImpl::Id>(gettid())
                         && ThreadUtilImpl::selfId() != parent;
        // _exit skips the exit handlers and the rest of the test run, which belong to the parent;
        // the result travels in the exit code.
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child saw its parent's id";
}

struct SelfRun {
    Handle     d_handle;
    // create writes the handle only after the thread has published its id, so the thread may
    // already be running while d_handle is still the default. It must wait for this latch before
    // it copies the handle.
    std::latch d_handleSet{1};
    std::latch d_done{1};
    // The results start at -1, which neither join nor detach returns, so a call that never
    // happened shows up.
    int        d_joinResult    = -1;
    int        d_detachResult  = -1;
    int        d_secondDetach  = -1;
};

unsigned joinAndDetachSelf(void *argument)
{
    SelfRun *run = static_cast<SelfRun *>(argument);
    run->d_handleSet.wait();
    Handle own = run->d_handle;
    run->d_joinResult   = ThreadUtilImpl::join(&own);
    run->d_detachResult = ThreadUtilImpl::detach(&own);
    // A fresh handle is needed: own was nulled by the first detach and would give 2. This one has
    // a native handle again, so the refusal comes from the ThreadInfo, whose d_handle is now 0.
    Handle again        = ThreadUtilImpl::self();
    run->d_secondDetach = ThreadUtilImpl::detach(&again);
    run->d_done.count_down();
    return 0;
}

TEST(ThreadUtilImplTest, ThreadRefusesToJoinItselfButMayDetachItselfOnce)
{
    SelfRun run;
    ASSERT_EQ(0, ThreadUtilImpl::create(&run.d_handle, ThreadAttributes(),
                                        &joinAndDetachSelf, &run));
    run.d_handleSet.count_down();
    // The thread has detached itself, so the latch takes the place of a join before the results
    // are read.
    run.d_done.wait();
    EXPECT_EQ(1, run.d_joinResult);
    EXPECT_EQ(0, run.d_detachResult);
    EXPECT_EQ(1, run.d_secondDetach) << "already detached";
    // The thread detached itself: its creator must not join it.
}

// Ends the thread with the status that a cancelled thread has. On a 64-bit system a normal return
// cannot produce it: the largest exit code, 0xFFFFFFFF, is widened with zeros, while
// PTHREAD_CANCELED has all bits set.
unsigned exitWithoutCode(void *)
{
    pthread_exit(PTHREAD_CANCELED);
}

TEST(ThreadUtilImplTest, ThreadEndingWithoutExitCodeJoinsWithThree)
{
    Handle handle;
    ASSERT_EQ(0, ThreadUtilImpl::create(&handle, ThreadAttributes(),
                                        &exitWithoutCode, nullptr));
    EXPECT_EQ(3, ThreadUtilImpl::join(&handle));
    EXPECT_TRUE(handle.isNull()) << "the handle is released all the same";
}

TEST(ThreadUtilImplTest, FailedWaitJoinsWithTwoAndKeepsTheHandle)
{
    Probe probe;
    // The thread must still be running when join is tried; once a detached thread has ended, its
    // native handle may no longer be used.
    probe.d_waitForGo = true;
    Handle handle;
    ASSERT_EQ(0, ThreadUtilImpl::create(&handle, ThreadAttributes(),
                                        &runProbe, &probe));
    // Detached behind the thread layer's back: the system refuses the wait.
    ASSERT_EQ(0, pthread_detach(handle.native()));
    const Handle before = handle;
    EXPECT_EQ(2, ThreadUtilImpl::join(&handle));
    // Compares the native handle and the id, so a join that fails must change neither.
    EXPECT_EQ(before, handle);
    probe.d_go.count_down();
    probe.d_done.wait();
}

// ---------------------------------------------------------------- stacks

struct StackProbe {
    // Stays 0 if the attributes cannot be read, which then fails the lower bound in the tests.
    std::size_t d_stackSize = 0;
    char        d_name[32]  = {};
};

unsigned readStackAndName(void *argument)
{
    StackProbe    *probe = static_cast<StackProbe *>(argument);
    pthread_attr_t attributes;
    // Reads the attributes of the running thread, so the test sees the stack the system really
    // gave and not the one asked for.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &probe->d_stackSize);
        pthread_attr_destroy(&attributes);
    }
    pthread_getname_np(pthread_self(), probe->d_name, sizeof probe->d_name);
    return 0;
}

StackProbe runStackProbe(const ThreadAttributes &attributes)
{
    StackProbe probe;
    Handle     handle;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns one. The join has to come before probe is copied out.
    EXPECT_EQ(0, ThreadUtilImpl::create(&handle, attributes,
                                        &readStackAndName, &probe));
    EXPECT_EQ(0, ThreadUtilImpl::join(&handle));
    return probe;
}

TEST(ThreadUtilImplTest, StackSizeComesFromTheAttributesOrTheDefault)
{
    EXPECT_EQ(8 * 1024 * 1024, ThreadUtilImpl::defaultStackSize());
    const std::size_t defaultSize = ThreadUtilImpl::defaultStackSize();

    // The upper bound shows which rule applied. 256 KiB must stay below 8 MiB, or the default was
    // used instead. Size 1 is raised to PTHREAD_STACK_MIN, since the system refuses a smaller
    // value and the request would have no effect. The bounds are ranges because the system may
    // adjust the size.
    struct {
        int         stackSize;
        std::size_t atLeast;
        std::size_t below;
    } const cases[] = {
        {-1, defaultSize, 2 * defaultSize},
        {0, defaultSize, 2 * defaultSize},
        {256 * 1024, 256 * 1024, defaultSize},
        {1, std::size_t(PTHREAD_STACK_MIN), defaultSize},  // raised to the minimum
    };
    for (const auto &c : cases) {
        ThreadAttributes attributes;
        attributes.setStackSize(c.stackSize);
        const StackProbe probe = runStackProbe(attributes);
        EXPECT_LE(c.atLeast, probe.d_stackSize) << "size " << c.stackSize;
        EXPECT_GT(c.below, probe.d_stackSize) << "size " << c.stackSize;
    }
}

TEST(ThreadUtilImplTest, NegativeStackSizeIsAContractViolation)
{
    // Records the violation and lets create go on, so that the fallback to the default size can be
    // tested as well. The value -5 is used because -1 is the valid request for the default.
    kyrs::ViolationRecorder   violations;
    kyrs::Log::MessageHandler previousLog = kyrs::Log::setMessageHandler(
                                     [](int, const char *, int, const char *) {});
    ThreadAttributes attributes;
    attributes.setStackSize(-5);
    const StackProbe probe = runStackProbe(attributes);
    // Restored before the assertions, since a failing ASSERT_EQ leaves the test at once.
    kyrs::Log::setMessageHandler(previousLog);

    // Fatal, so that texts()[0] is not read from an empty list.
    ASSERT_EQ(1, violations.count());
    EXPECT_EQ("stackSize >= 0", violations.texts()[0]);
    EXPECT_LE(std::size_t(ThreadUtilImpl::defaultStackSize()),
              probe.d_stackSize);
}

TEST(ThreadUtilImplTest, ThreadNameIsCutToFifteenBytesOnACharacter)
{
    struct {
        const char *name;
        const char *expected;
    } const cases[] = {
        {"", ""},
        {"worker", "worker"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"a-thread-name-too-long", "a-thread-name-t"},
        // 'é' would straddle byte 15: it goes whole.
        {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},
    };
    // In the last case byte 15 is 0xA9, a continuation byte, so the cut moves back to 14, where
    // 0xC3 starts the character, and 14 letters remain. The name of exactly 15 bytes is not cut at
    // all.
    for (const auto &c : cases) {
        ThreadAttributes attributes;
        attributes.setThreadName(c.name);
        const StackProbe probe = runStackProbe(attributes);
        if (*c.expected) {
            EXPECT_STREQ(c.expected, probe.d_name) << "name " << c.name;
        }
        else {
            // Unnamed threads keep the name inherited from their creator.
            char own[32] = {};
            pthread_getname_np(pthread_self(), own, sizeof own);
            EXPECT_STREQ(own, probe.d_name);
        }
    }
}

// ------------------------------------------------------------------ keys

std::mutex                                   g_destructorMutex;
std::vector<std::pair<int, std::uintptr_t>>  g_destructorCalls;

// The destructor receives only the value, so TAG records which key's destructor was called.
template <int TAG>
void recordDestructor(void *value)
{
    std::lock_guard<std::mutex> guard(g_destructorMutex);
    g_destructorCalls.emplace_back(TAG,
                                   reinterpret_cast<std::uintptr_t>(value));
}

// Global because the destructor below gets no key, only the value.
ThreadUtilImpl::Key g_resetKey;

void destructorThatSetsAgain(void *value)
{
    recordDestructor<9>(value);
    // The layer walks its key list once per ending thread, and the system's own key has no
    // destructor, so this value is left without a further call.
    ThreadUtilImpl::setSpecific(g_resetKey, value);  // must not run again
}

struct KeyRun {
    std::vector<std::pair<ThreadUtilImpl::Key, std::uintptr_t>> d_values;
};

unsigned setKeys(void *argument)
{
    for (const auto &kv : static_cast<KeyRun *>(argument)->d_values) {
        ThreadUtilImpl::setSpecific(kv.first,
                                    reinterpret_cast<void *>(kv.second));
    }
    return 0;
}

// The trampoline runs the key destructors before the thread ends, so after the join the list of
// calls is complete and can be read without the mutex.
void runKeyThread(KeyRun *run)
{
    Handle handle;
    ASSERT_EQ(0, ThreadUtilImpl::create(&handle, ThreadAttributes(),
                                        &setKeys, run));
    ASSERT_EQ(0, ThreadUtilImpl::join(&handle));
}

class KeyTest : public ::testing::Test {
  protected:
    void SetUp() override { g_destructorCalls.clear(); }
};

TEST_F(KeyTest, DestructorsRunOnceNewestKeyFirstForNonNullValues)
{
    // The order of createKey decides the order of the calls: each key with a destructor goes to
    // the front of the list, which ends as g_resetKey, k3, k2, k1. plain has no destructor and
    // never enters the list.
    ThreadUtilImpl::Key k1, k2, k3, plain;
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&k1, &recordDestructor<1>));
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&plain, nullptr));
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&k2, &recordDestructor<2>));
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&k3, &recordDestructor<3>));
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&g_resetKey,
                                           &destructorThatSetsAgain));

    KeyRun run;
    run.d_values = {{k1, 0x11}, {k2, 0x22}, {k3, 0x33}, {plain, 0x44},
                    {g_resetKey, 0x99}};
    runKeyThread(&run);
    const std::vector<std::pair<int, std::uintptr_t>> expected = {
        {9, 0x99}, {3, 0x33}, {2, 0x22}, {1, 0x11}};
    EXPECT_EQ(expected, g_destructorCalls);

    // A thread that leaves a key null has no call for it.
    g_destructorCalls.clear();
    // A new thread starts with null for every key, so nothing is left over from the first run.
    run.d_values = {{k2, 0x222}};
    runKeyThread(&run);
    EXPECT_EQ((std::vector<std::pair<int, std::uintptr_t>>{{2, 0x222}}),
              g_destructorCalls);

    // Deleting plain succeeds too, although there is no list entry to remove.
    for (ThreadUtilImpl::Key key : {k1, k2, k3, plain, g_resetKey}) {
        EXPECT_EQ(0, ThreadUtilImpl::deleteKey(key));
    }
}

TEST_F(KeyTest, DeletedKeyForgetsItsDestructor)
{
    ThreadUtilImpl::Key kept, deleted;
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&kept, &recordDestructor<1>));
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&deleted, &recordDestructor<2>));

    struct Gate {
        ThreadUtilImpl::Key d_kept, d_deleted;
        // d_set makes sure that both values are stored before the key is deleted, and d_deletedKey
        // that the thread ends only afterwards. Both values are not null, so just the missing list
        // entry can stop the second destructor.
        std::latch          d_set{1}, d_deletedKey{1};
    } gate{kept, deleted};
    Handle handle;
    ASSERT_EQ(0, ThreadUtilImpl::create(
                     &handle, ThreadAttributes(),
                     [](void *argument) -> unsigned {
                         Gate *g = static_cast<Gate *>(argument);
                         ThreadUtilImpl::setSpecific(g->d_kept, g);
                         ThreadUtilImpl::setSpecific(g->d_deleted, g);
                         g->d_set.count_down();
                         g->d_deletedKey.wait();
                         return 0;
                     },
                     &gate));
    gate.d_set.wait();
    EXPECT_EQ(0, ThreadUtilImpl::deleteKey(deleted));
    // The system refuses the unknown key first, so the layer's own list is not searched.
    EXPECT_EQ(1, ThreadUtilImpl::deleteKey(deleted)) << "deleted twice";
    gate.d_deletedKey.count_down();
    ASSERT_EQ(0, ThreadUtilImpl::join(&handle));

    ASSERT_EQ(1u, g_destructorCalls.size());
    EXPECT_EQ(1, g_destructorCalls[0].first);
    EXPECT_EQ(0, ThreadUtilImpl::deleteKey(kept));
}

TEST_F(KeyTest, ThreadsNotStartedHereRunNoDestructors)
{
    ThreadUtilImpl::Key key;
    ASSERT_EQ(0, ThreadUtilImpl::createKey(&key, &recordDestructor<1>));
    // std::thread does not pass through the trampoline, which is the place where key destructors
    // are called.
    std::thread([key] {
        EXPECT_EQ(nullptr, ThreadUtilImpl::getSpecific(key));
        EXPECT_EQ(0, ThreadUtilImpl::setSpecific(key, &key));
        EXPECT_EQ(&key, ThreadUtilImpl::getSpecific(key));
    }).join();
    EXPECT_TRUE(g_destructorCalls.empty());
    EXPECT_EQ(0, ThreadUtilImpl::deleteKey(key));
}

// ----------------------------------------------------------- concurrency

TEST(ThreadUtilImplTest, ConcurrentCreationGivesDistinctLiveThreads)
{
    // The 600 creations overlap, so start records are taken from and returned to the shared free
    // list by several threads at once.
    const int k_CREATORS = 6, k_EACH = 100;
    // Sized in advance, so each creator appends to its own inner vector and no lock is needed.
    std::vector<std::vector<ThreadUtilImpl::Id>> ids(k_CREATORS);
    std::atomic<int> failures{0};
    std::vector<std::thread> creators;
    std::latch start(k_CREATORS);
    for (int c = 0; c < k_CREATORS; ++c) {
        creators.emplace_back([&, c] {
            start.arrive_and_wait();
            for (int i = 0; i < k_EACH; ++i) {
                Probe  probe;
                Handle handle;
                // The order of the conditions matters: only a created thread is joined, and
                // probe.d_id is read only after a successful join.
                if (ThreadUtilImpl::create(&handle, ThreadAttributes(),
                                           &runProbe, &probe) != 0
                    || ThreadUtilImpl::join(&handle) != 0
                    || probe.d_id.load() != handle.id()) {
                    ++failures;
                }
                ids[c].push_back(handle.id());
            }
        });
    }
    for (std::thread &creator : creators) {
        creator.join();
    }
    EXPECT_EQ(0, failures.load());
    for (const auto &list : ids) {
        for (ThreadUtilImpl::Id id : list) {
            // Id 0 is what a handle has when no thread was made, so no created thread may carry
            // it.
            EXPECT_NE(0u, id);
        }
    }
}

// -------------------------------------------------------------- shutdown

// Shutdown is for the whole process and cannot be undone: it is tested in
// a child process.  Returns the child's exit code: 0 when all went well.
std::atomic<int> g_shutdownDestructorCalls{0};

// The thread stores its value before the shutdown and ends after it, which is the case where a
// destructor would still have something to do.
struct ShutdownGate {
    ThreadUtilImpl::Key d_key;
    std::latch          d_set{1};
    std::latch          d_shutDown{1};
};

unsigned setValueAndWaitForShutdown(void *argument)
{
    ShutdownGate *gate = static_cast<ShutdownGate *>(argument);
    ThreadUtilImpl::setSpecific(gate->d_key, gate);
    gate->d_set.count_down();
    gate->d_shutDown.wait();
    return 0;
}

// Returns a different code for each failed step, 10 to 15, so the exit status alone tells which
// one it was.
int shutdownScenario()
{
    ShutdownGate gate;
    if (ThreadUtilImpl::createKey(&gate.d_key,
                                  [](void *) { ++g_shutdownDestructorCalls; })) {
        return 10;
    }
    Handle handle;
    if (ThreadUtilImpl::create(&handle, ThreadAttributes(),
                               &setValueAndWaitForShutdown, &gate)) {
        return 11;
    }
    gate.d_set.wait();
    // Called while the thread is still running. The state is no longer ready when that thread
    // ends, so it skips its key destructors.
    ThreadUtilImpl::shutdown();
    ThreadUtilImpl::shutdown();  // a second call does nothing
    gate.d_shutDown.count_down();
    // Joining does not depend on the layer's state, so a thread started earlier can still be
    // released.
    if (ThreadUtilImpl::join(&handle) != 0) {
        return 12;
    }
    if (g_shutdownDestructorCalls != 0) {
        return 13;
    }
    Probe  probe;
    Handle refused;
    // The refusal comes before anything is written to the handle, so it keeps its default, invalid
    // value.
    if (ThreadUtilImpl::create(&refused, ThreadAttributes(), &runProbe,
                               &probe) != 1
        || !refused.isInvalid()) {
        return 14;
    }
    ThreadUtilImpl::Key late;
    // Even a key without a destructor is refused, because createKey asks initialize first and that
    // does not leave the shut-down state.
    if (ThreadUtilImpl::createKey(&late, nullptr) != 1
        || ThreadUtilImpl::initialize() == 0) {
        return 15;
    }
    return 0;
}

TEST(ThreadUtilImplDeathTest, AfterShutdownCreationFailsAndDestructorsStop)
{
    // The child runs the binary afresh, so the shutdown leaves the layer usable for the other
    // tests of this process. std::exit also runs the layer's exit handler, where shutdown finds
    // its work already done.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutdownScenario()),
                ::testing::ExitedWithCode(0), "");
}

}  // close unnamed namespace
