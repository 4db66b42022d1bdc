/*
 * Checks the shared memory queue against the real system objects: naming, sharing between queues,
 * threads and processes, removal by the last queue, and the failures that leave a queue closed or
 * refuse an operation. Several tests reach past the queue and open its objects by system name,
 * either to see whether they exist or to damage or lock them. The fixture collects log records, so
 * a test can also check what was reported.
 */
#include <vajshm_queue.h>

#include <vajshm_regionutil.h>

#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vajshm_queue_test {
namespace {

// Shared memory names are global to the system, so the process id keeps parallel runs apart and
// the counter keeps names within one run apart.
std::string uniqueName(const char *what)
{
    static int counter = 0;
    return "sorvel-vajshm-test." + std::to_string(::getpid()) + "." +
           std::to_string(++counter) + "." + what;
}

bool objectExists(const std::string& objectName)
{
    const std::string sys = vajshm::Queue::systemName(objectName);
    // Opens without `O_CREAT`, so the probe cannot bring the object into being.
    const int fd = ::shm_open(sys.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

vaji::Key key(std::uint8_t vk, int down = -1)
{
    vaji::Key k{};
    k.virtualKey = vk;
    if (down >= 0) k.state[down] = 0x80;
    return k;
}

// A negative `down` leaves the whole state zero; otherwise that one key has its down bit set.
vaji::KeyEvent event(std::uint8_t vk, std::uint32_t time, int down = -1)
{
    vaji::KeyEvent e{};
    e.virtualKey = vk;
    e.time = time;
    if (down >= 0) e.state[down] = 0x80;
    return e;
}

struct QueueTest : ::testing::Test {
    QueueTest()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(0, 255, 0, 0);
        d_manager = std::make_unique<kivl_LoggerManager>(&d_observer, c);
    }
    // Declared before the manager, and so destroyed after it: the manager is given a pointer to
    // this observer.
    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_manager;
};

const char *const k_REGIONS[] = {"escapes", "boundaries", "state", "events"};


TEST(VajshmQueueName, SystemNameEscapesEverythingThatCouldFormAPath)
{
    // Dots stay as they are, because without a slash ".." cannot climb: '/' is 0x2F and becomes
    // "%2F". The 0xFF case covers bytes that are negative as a signed char, and the empty name
    // leaves only the leading slash.
    const struct { const char *in; const char *out; } cases[] = {
        {"app.queue_1:x-y", "/app.queue_1:x-y"},
        {"../etc/passwd", "/..%2Fetc%2Fpasswd"},
        {"a b%", "/a%20b%25"},
        {"\xff", "/%FF"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, vajshm::Queue::systemName(c.in)) << c.in;
    }
}

TEST_F(QueueTest, NewQueueStartsEmptyAndTwoQueuesOfANameShareEverything)
{
    const std::string name = uniqueName("share");
    {
        vajshm::Queue a(name);
        ASSERT_TRUE(a.isOpen());
        std::uint8_t s[256];
        // Makes the zeros that `getState` has to write visible.
        std::memset(s, 0xEE, sizeof s);
        ASSERT_EQ(0, a.getState(s));
        for (int i = 0; i < 256; ++i) ASSERT_EQ(0, s[i]);

        vajshm::Queue b(name);
        ASSERT_TRUE(b.isOpen());
        // Writes go through one queue and reads through the other from here on, so a private copy
        // in either would be noticed.
        ASSERT_EQ(0, a.addEscape(key('E', 'E')));
        bool r = false;
        ASSERT_EQ(0, b.isEscape(&r, event('E', 0, 'E')));
        EXPECT_TRUE(r);
        ASSERT_EQ(0, b.removeEscape(key('E', 'E')));
        ASSERT_EQ(0, a.isEscape(&r, event('E', 0, 'E')));
        EXPECT_FALSE(r);
        // `b` removed the only copy, so `a` finds nothing left to remove.
        EXPECT_EQ(-1, a.removeEscape(key('E', 'E')));

        s[0x10] = 0x80;
        ASSERT_EQ(0, a.setState(s));
        std::uint8_t t[256] = {};
        ASSERT_EQ(0, b.getState(t));
        EXPECT_EQ(0, std::memcmp(s, t, 256));

        ASSERT_EQ(0, b.addBoundary(key(0x0D, 0x0D)));
        // Pushes times 1, 2 and 3; only the middle event is the boundary press.
        for (std::uint32_t i = 1; i <= 3; ++i) {
            ASSERT_EQ(0, a.pushEvent(event(i == 2 ? 0x0D : 'A', i,
                                           i == 2 ? 0x0D : -1)));
        }
        std::vector<vaji::KeyEvent> out;
        ASSERT_EQ(0, b.takeEvents(&out));
        // Times 1 and 2 are taken and 3 stays. The next take appends to the same vector, which
        // gives 3 elements.
        ASSERT_EQ(2u, out.size());
        EXPECT_EQ(2u, out[1].time);
        ASSERT_EQ(0, a.removeBoundary(key(0x0D, 0x0D)));
        EXPECT_EQ(-1, b.removeBoundary(key(0x0D, 0x0D)));
        ASSERT_EQ(0, a.takeEvents(&out));
        ASSERT_EQ(3u, out.size());
        EXPECT_EQ(3u, out[2].time);
    }
    // The last queue of the name removed the objects: a new one is fresh.
    for (const char *r : k_REGIONS) {
        EXPECT_FALSE(objectExists(name + "::" + r + "::data")) << r;
        EXPECT_FALSE(objectExists(name + "::" + r + "::mutex")) << r;
    }
    vajshm::Queue c(name);
    std::uint8_t s[256];
    ASSERT_EQ(0, c.getState(s));
    // This byte was 0x80 in the earlier queue, so zero proves that the region was created anew and
    // not reopened.
    EXPECT_EQ(0, s[0x10]);
    EXPECT_EQ(0, d_observer.numPublications());
}

TEST_F(QueueTest, ObjectsStayWhileAnotherQueueHoldsThem)
{
    const std::string name = uniqueName("stay");
    // Opened first and kept open, so its shared locks must stop `b` from removing the objects when
    // `b` closes.
    vajshm::Queue a(name);
    {
        vajshm::Queue b(name);
        ASSERT_EQ(0, b.pushEvent(event('A', 7)));
    }
    EXPECT_TRUE(objectExists(name + "::events::data"));
    std::vector<vaji::KeyEvent> out;
    ASSERT_EQ(0, a.takeEvents(&out));
    ASSERT_EQ(1u, out.size());
    // The event outlived the queue that pushed it.
    EXPECT_EQ(7u, out[0].time);
}

TEST_F(QueueTest, FullEventListRefusesAndKeepsCount)
{
    vajshm::Queue q(uniqueName("full"));
    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(0, q.pushEvent(event('A', i)));
    }
    // The list holds 256 events, so number 257 is refused. The last time taken is then 255 and not
    // 999, which shows that nothing was overwritten.
    EXPECT_EQ(-1, q.pushEvent(event('B', 999)));
    std::vector<vaji::KeyEvent> out;
    ASSERT_EQ(0, q.takeEvents(&out));
    ASSERT_EQ(256u, out.size());
    EXPECT_EQ(255u, out.back().time);
}

TEST_F(QueueTest, NameTooLongLeavesTheQueueClosed)
{
    // 300 characters exceed the length that the system allows for one object name, so already the
    // first `shm_open` fails.
    const std::string name = uniqueName(std::string(300, 'x').c_str());
    vajshm::Queue q(name);
    EXPECT_FALSE(q.isOpen());
    // One record only: the constructor stops at the escapes region and does not try the other
    // three.
    ASSERT_EQ(1, d_observer.numPublications());
    const kivl_TestObserver::Publication p = d_observer.publication(0);
    EXPECT_EQ("VAJSHM.QUEUE", p.category);
    EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
    EXPECT_EQ("Failed to obtain handle to mutex with name " + name +
                  "::escapes::mutex",
              p.message);
}

TEST_F(QueueTest, RegionOfAnotherSizeClosesTheQueueAndStopsThere)
{
    const std::string name = uniqueName("size");
    const std::string wrong =
        vajshm::Queue::systemName(name + "::boundaries::data");
    // Puts an object of 100 bytes in place before the queue exists, so the queue finds the name
    // taken and the size wrong.
    const int fd = ::shm_open(wrong.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, 100));
    {
        vajshm::Queue q(name);
        EXPECT_FALSE(q.isOpen());
        ASSERT_EQ(1, d_observer.numPublications());
        EXPECT_EQ("Failed to obtain handle to data region with name " + name +
                      "::boundaries::data",
                  d_observer.publication(0).message);
        // Escapes was obtained and boundaries failed, so neither state nor events may have been
        // touched.
        EXPECT_FALSE(objectExists(name + "::state::mutex"));
        EXPECT_FALSE(objectExists(name + "::state::data"));
        EXPECT_FALSE(objectExists(name + "::events::data"));

        bool r;
        std::uint8_t s[256];
        std::vector<vaji::KeyEvent> out;
        const vaji::Key k = key('A');
        const vaji::KeyEvent e = event('A', 1);
        // Calls every operation of the closed queue. The regions after the failed one do not
        // exist, so each call has to return before it uses its region.
        const int results[] = {
            q.addEscape(k),    q.removeEscape(k), q.isEscape(&r, e),
            q.addBoundary(k),  q.removeBoundary(k), q.setState(s),
            q.getState(s),     q.pushEvent(e),    q.takeEvents(&out)};
        for (int rc : results) EXPECT_EQ(-1, rc);
    }
    // Someone else's object of that name is left alone.
    struct stat st;
    // The queue closed its descriptor on the size mismatch, so its destructor had no data lock to
    // win and removed neither object of this region. The test therefore unlinks both itself.
    ASSERT_EQ(0, ::fstat(fd, &st));
    EXPECT_EQ(100, st.st_size);
    EXPECT_TRUE(objectExists(name + "::boundaries::data"));
    ::close(fd);
    ::shm_unlink(wrong.c_str());
    ::shm_unlink(vajshm::Queue::systemName(name + "::boundaries::mutex").c_str());
}

TEST_F(QueueTest, DamagedCountFailsTheOperation)
{
    const std::string name = uniqueName("damaged");
    vajshm::Queue q(name);
    ASSERT_EQ(0, q.pushEvent(event('A', 1)));
    const int fd = ::shm_open(
        vajshm::Queue::systemName(name + "::events::data").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // A second, independent mapping of the live region, so the bytes change behind the open queue.
    void *p = ::mmap(nullptr, vajshm::RegionUtil::k_EVENT_REGION_SIZE,
                     PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, p);
    std::uint8_t *region = static_cast<std::uint8_t *>(p);
    // The event count no longer fits the list, and both operations must refuse it instead of
    // reading or writing by it.
    region[4] = 0xFF;
    region[5] = 0xFF;
    std::vector<vaji::KeyEvent> out;
    EXPECT_EQ(-1, q.takeEvents(&out));
    EXPECT_EQ(-1, q.pushEvent(event('B', 2)));
    EXPECT_TRUE(out.empty());
    // One record for each of the two refused operations.
    EXPECT_EQ(2, d_observer.numPublications());
    ::munmap(p, vajshm::RegionUtil::k_EVENT_REGION_SIZE);
    ::close(fd);
}

TEST_F(QueueTest, ThreadsOfOneProcessDoNotLoseEvents)
{
    const std::string name = uniqueName("threads");
    vajshm::Queue shared(name);
    // `shared` is used by several threads through one descriptor, where `flock` alone would not
    // keep them apart; `other` brings a second descriptor for the same objects.
    vajshm::Queue other(name);
    // A full list refuses (-1): the pushers wait for the taker then.
    std::atomic<int> failures{0};
    auto pusher = [&](vajshm::Queue *q) {
        for (int i = 0; i < 100; ++i) {
            int spins = 0;
            while (q->pushEvent(event('A', i)) != 0) {
                // Bounds the wait, so that a list that never empties ends as a counted failure and
                // not as a hang.
                if (++spins > 1000000) {
                    ++failures;
                    return;
                }
                std::this_thread::yield();
            }
        }
    };
    std::thread t1(pusher, &shared), t2(pusher, &shared), t3(pusher, &other);
    std::vector<vaji::KeyEvent> out;
    int taken = 0;
    // Three pushers with 100 events each make 300. The list holds only 256, so taking has to go on
    // while they push. A recorded failure also ends the loop, since the total could then not be
    // reached.
    while (taken < 300 && failures == 0) {
        out.clear();
        ASSERT_EQ(0, shared.takeEvents(&out));
        taken += int(out.size());
        if (out.empty()) std::this_thread::yield();
    }
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(0, failures.load());
    // Fewer would mean a lost event and more would mean one taken twice.
    EXPECT_EQ(300, taken);
}

TEST_F(QueueTest, ChildProcessSeesTheSameQueue)
{
    const std::string name = uniqueName("child");
    vajshm::Queue parent(name);
    // Queued before the fork, so the child can only get it from the shared region.
    ASSERT_EQ(0, parent.pushEvent(event('P', 11)));

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the name on its own, takes what the parent
        // queued and leaves an escape and an event of its own.
        int code = 0;
        {
            // The inner scope destroys this queue before `_exit`, which runs no destructors. The
            // parent's shared locks are still in force, so closing it must not remove the objects.
            vajshm::Queue child(name);
            std::vector<vaji::KeyEvent> out;
            if (!child.isOpen()) code = 1;
            else if (child.takeEvents(&out) != 0) code = 2;
            else if (out.size() != 1 || out[0].time != 11) code = 3;
            else if (child.addEscape(key('C', 'C')) != 0) code = 4;
            else if (child.pushEvent(event('C', 22)) != 0) code = 5;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // A non-zero status is the number of the step that failed in the child.
    ASSERT_EQ(0, WEXITSTATUS(status));

    bool r = false;
    ASSERT_EQ(0, parent.isEscape(&r, event('C', 0, 'C')));
    EXPECT_TRUE(r);
    std::vector<vaji::KeyEvent> out;
    ASSERT_EQ(0, parent.takeEvents(&out));
    // Only the child's event is left; the parent's own was taken by the child.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ('C', out[0].virtualKey);
    EXPECT_EQ(22u, out[0].time);
}

TEST_F(QueueTest, LockOfADeadHolderIsTakenOver)
{
    const std::string name = uniqueName("abandoned");
    vajshm::Queue q(name);
    int ready[2];
    // The pipe tells the parent when the child has the lock; killing it earlier would test
    // nothing.
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Holds the events lock and dies without releasing it.
        const int fd = ::shm_open(
            vajshm::Queue::systemName(name + "::events::mutex").c_str(),
            O_RDWR, 0);
        // The child opened the object anew, so this lock belongs to the child alone. On the
        // descriptor inherited from the parent's queue it would be shared with the parent and
        // would outlive the child.
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
            (void)!::write(ready[1], "x", 1);
        }
        ::pause();
        ::_exit(0);
    }
    char c;
    // Blocks until the child has written, which it does only after it got the lock.
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    // The child's end closed its descriptor and with it released the lock, so this push gets
    // through; otherwise it would wait forever.
    EXPECT_EQ(0, q.pushEvent(event('A', 1)));
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // close unnamed namespace
}  // close namespace vajshm_queue_test
