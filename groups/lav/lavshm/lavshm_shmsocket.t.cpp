#include <lavshm_shmsocket.h>

#include <lavshm_shmslavesocketutil.h>

#include <ostrel_host.h>
#include <ostrel_shmchannel.h>
#include <ostrel_shmmaster.h>
#include <ostrel_wirecodec.h>
#include <vibio_winwfmo.h>

#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <mefp_eventdispatcher.h>
#include <winbase_handles.h>
#include <winbase_process.h>
#include <winbase_sharedobject.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const std::chrono::seconds k_WAIT(20);
const DWORD                k_WAIT_MS = 20000;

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
    // A link's wait thread ends on its own and logs as it goes: a test must
    // see that record before its logger goes (bounded).
    bool waitForWaitThreadExit() const
    {
        for (int i = 0; i < 20000 && !count("exiting thread", int(kivl_Severity::e_INFO)); ++i) {
            usleep(1000);
        }
        return count("exiting thread", int(kivl_Severity::e_INFO)) == 1;
    }
};

// One completion of a read or write, awaited with a bound.
struct Completion {
    std::mutex              mutex;
    std::condition_variable changed;
    bool                    done   = false;
    int                     status = 99;
    int                     count  = -1;

    ephn::Socket::Callback callback()
    {
        return [this](int s, int n) {
            std::lock_guard<std::mutex> guard(mutex);
            done   = true;
            status = s;
            count  = n;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, k_WAIT, [this] { return done; });
    }
    bool isDone()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return done;
    }
};

// A wait dispatcher on its own thread.
struct WaitThread {
    vibio::WinWfmo wfmo;
    std::thread    thread;

    WaitThread()
    {
        wfmo.acquire();
        thread = std::thread([this] { wfmo.run(); });
    }
    // Runs everything queued so far on the wait thread (bounded).
    bool flush()
    {
        Completion done;
        auto       callback = done.callback();
        wfmo.execute([callback] { callback(0, 0); });
        return done.wait();
    }
    ~WaitThread()
    {
        wfmo.release();
        thread.join();
    }
};

// Master and slave in this process; each ring one page.
struct Link {
    Logged                             log;
    ostrel::ShmMaster                  master;
    WaitThread                         waits;
    kyrma::ManagedPtr<lavshm::ShmSocket> socket;
    int                                capacity = 0;

    explicit Link(int pages = 1)
    {
        EXPECT_EQ(0, master.create(pages));
        EXPECT_EQ(0, lavshm::ShmSocketUtil::createSlaveSocket(
                         &socket, &waits.wfmo, master.mappingHandle(), pages, nullptr,
                         int(getpid())));
        EXPECT_TRUE(master.waitSlaveAvailable(k_WAIT_MS)) << "the slave announced itself";
        capacity = master.capacity();
    }
    ~Link()
    {
        socket.reset();
        waits.flush();
    }

    std::int32_t counter(std::size_t offset)
    {
        std::int32_t value;
        std::memcpy(&value, master.region() + offset, sizeof value);
        return value;
    }
    void setCounter(std::size_t offset, std::int32_t value)
    {
        std::memcpy(master.region() + offset, &value, sizeof value);
    }
    std::string readAll(int size)
    {
        std::string result(std::size_t(size), '\0');
        Completion  done;
        socket->read(result.data(), size, done.callback());
        EXPECT_TRUE(done.wait());
        EXPECT_EQ(0, done.status);
        result.resize(done.count > 0 ? std::size_t(done.count) : 0);
        return result;
    }
};

std::string pattern(int size, int seed)
{
    std::string text(std::size_t(size), '\0');
    for (int i = 0; i < size; ++i) {
        text[std::size_t(i)] = char('a' + (i + seed) % 26);
    }
    return text;
}

// Bytes both ways, in order; a read asking for less than the ring holds
// gets what it asked for and leaves the rest signalled.
TEST(LavshmShmSocket, BytesPassBothWays)
{
    Link link;
    ASSERT_TRUE(link.socket);
    ASSERT_EQ(10, link.master.write("0123456789", 10, k_WAIT_MS));
    EXPECT_EQ("0123", link.readAll(4));
    EXPECT_EQ("456789", link.readAll(100)) << "the rest, without a new write";
    EXPECT_EQ(0, link.counter(lavshm::ShmSocket::k_SLAVE_COUNTERS));

    Completion written;
    link.socket->write("hello", 5, written.callback());
    ASSERT_TRUE(written.wait());
    EXPECT_EQ(0, written.status);
    EXPECT_EQ(5, written.count);
    char buffer[16] = {};
    ASSERT_EQ(5, link.master.read(buffer, sizeof buffer, k_WAIT_MS));
    EXPECT_STREQ("hello", buffer);
    EXPECT_EQ(0, link.master.read(buffer, sizeof buffer, 10)) << "nothing more";
    EXPECT_EQ(&*link.socket, static_cast<lavshm::ShmSocket *>(
                                 static_cast<mefp::EventDispatcher *>(
                                     link.socket->eventDispatcher())));
}

// The number of counts in a semaphore of the link, by its field in a
// header: the host's descriptor (ours, the host being this process) holds
// one byte per count.
int countsOf(Link& link, std::size_t field)
{
    std::uint32_t fd;
    std::memcpy(&fd, link.master.region() + field, sizeof fd);
    int bytes = -1;
    EXPECT_EQ(0, ioctl(int(fd), FIONREAD, &bytes));
    return bytes;
}

// A count that is there already is taken at once, without the dispatcher's
// wait, and the semaphores still change only on transitions: one count
// while data is left or room remains, none once the ring is drained or
// full.
TEST(LavshmShmSocket, CountsTakenAtOnceStayOnePerTransition)
{
    Link link;
    ASSERT_TRUE(link.socket);
    const std::size_t slaveData   = lavshm::ShmSocket::k_SLAVE_HEADER + 4;
    const std::size_t masterData  = lavshm::ShmSocket::k_MASTER_HEADER + 4;
    const std::size_t masterRoom  = lavshm::ShmSocket::k_MASTER_HEADER + 8;

    ASSERT_EQ(10, link.master.write("0123456789", 10, k_WAIT_MS));
    EXPECT_EQ(1, countsOf(link, slaveData));
    EXPECT_EQ("01", link.readAll(2));
    EXPECT_EQ(1, countsOf(link, slaveData)) << "data left: given back once";
    EXPECT_EQ("2345", link.readAll(4));
    EXPECT_EQ(1, countsOf(link, slaveData));
    EXPECT_EQ("6789", link.readAll(4));
    EXPECT_EQ(0, countsOf(link, slaveData)) << "drained";

    EXPECT_EQ(1, countsOf(link, masterRoom)) << "room to start with";
    for (int i = 0; i < 3; ++i) {
        Completion written;
        link.socket->write("abc", 3, written.callback());
        ASSERT_TRUE(written.wait());
        EXPECT_EQ(3, written.count);
        EXPECT_EQ(1, countsOf(link, masterRoom)) << "room left: given back once";
        EXPECT_EQ(1, countsOf(link, masterData)) << "only the first write found it empty";
    }
    const std::string rest = pattern(link.capacity - 9, 2);
    Completion        filled;
    link.socket->write(rest.data(), int(rest.size()), filled.callback());
    ASSERT_TRUE(filled.wait());
    EXPECT_EQ(int(rest.size()), filled.count);
    EXPECT_EQ(0, countsOf(link, masterRoom)) << "full: no room given back";
    std::string out(std::size_t(link.capacity), '\0');
    ASSERT_EQ(link.capacity, link.master.read(out.data(), link.capacity, k_WAIT_MS));
    EXPECT_EQ("abcabcabc" + rest, out);
}

// A write larger than the room is accepted in part; one that fills the
// ring leaves no room signalled, so the next write waits until the reader
// drains the full ring.
TEST(LavshmShmSocket, FullRingHoldsTheWriterBack)
{
    Link              link;
    const std::string big = pattern(link.capacity + 100, 1);
    Completion        first;
    link.socket->write(big.data(), int(big.size()), first.callback());
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(link.capacity, first.count) << "accepted in part";
    EXPECT_EQ(link.capacity, link.counter(lavshm::ShmSocket::k_MASTER_COUNTERS));

    Completion second;
    link.socket->write(big.data() + link.capacity, 100, second.callback());
    ASSERT_TRUE(link.waits.flush());
    EXPECT_FALSE(second.isDone()) << "the full ring gives no room";

    std::string out(std::size_t(link.capacity), '\0');
    ASSERT_EQ(link.capacity, link.master.read(out.data(), link.capacity, k_WAIT_MS));
    EXPECT_EQ(big.substr(0, std::size_t(link.capacity)), out);
    ASSERT_TRUE(second.wait()) << "room released by the read from the full ring";
    EXPECT_EQ(100, second.count);
    out.assign(100, '\0');
    ASSERT_EQ(100, link.master.read(out.data(), 100, k_WAIT_MS));
    EXPECT_EQ(big.substr(std::size_t(link.capacity)), out) << "continued after the wrap";
}

// Data that wraps past the end is read in two pieces in order, and a read
// offset equal to the capacity starts the next read at position 0.
TEST(LavshmShmSocket, WrappingAndAnOffsetAtTheEnd)
{
    Link              link;
    const std::string head = pattern(link.capacity - 10, 3);
    int               sent = 0;
    while (sent < int(head.size())) {
        const int n = link.master.write(head.data() + sent, int(head.size()) - sent, k_WAIT_MS);
        ASSERT_GT(n, 0);
        sent += n;
    }
    EXPECT_EQ(head, link.readAll(int(head.size())));
    const std::string wrapped = pattern(30, 7);
    ASSERT_EQ(30, link.master.write(wrapped.data(), 30, k_WAIT_MS));
    EXPECT_EQ(wrapped, link.readAll(30)) << "10 bytes from the tail, 20 from the start";
    EXPECT_EQ(20, link.counter(lavshm::ShmSocket::k_SLAVE_COUNTERS + 4));

    // Drain up to the end exactly, then one more write.
    const std::string tail = pattern(link.capacity - 20, 5);
    ASSERT_EQ(int(tail.size()), link.master.write(tail.data(), int(tail.size()), k_WAIT_MS));
    EXPECT_EQ(tail, link.readAll(int(tail.size())));
    EXPECT_EQ(link.capacity, link.counter(lavshm::ShmSocket::k_SLAVE_COUNTERS + 4));
    ASSERT_EQ(3, link.master.write("xyz", 3, k_WAIT_MS));
    EXPECT_EQ("xyz", link.readAll(3));
    EXPECT_EQ(3, link.counter(lavshm::ShmSocket::k_SLAVE_COUNTERS + 4));
}

// When the master lets go, the pending read completes with -2 and so does
// every later read and write.
TEST(LavshmShmSocket, MasterGoneClosesTheSocket)
{
    Link       link;
    char       buffer[8];
    Completion pending;
    link.socket->read(buffer, sizeof buffer, pending.callback());
    ASSERT_TRUE(link.waits.flush());
    EXPECT_FALSE(pending.isDone());
    link.master.letGo();
    ASSERT_TRUE(pending.wait());
    EXPECT_EQ(-2, pending.status);
    EXPECT_EQ(0, pending.count);
    Completion later;
    link.socket->write("x", 1, later.callback());
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(-2, later.status);
    Completion again;
    link.socket->read(buffer, sizeof buffer, again.callback());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(-2, again.status);
}

// Destroying the socket releases the slave's lifetime mutex: the master
// sees the slave gone; a read still pending reports -2.
TEST(LavshmShmSocket, DestructionLetsTheMasterKnow)
{
    Link       link;
    char       buffer[8];
    Completion pending;
    link.socket->read(buffer, sizeof buffer, pending.callback());
    EXPECT_FALSE(link.master.waitSlaveGone(0));
    link.socket.reset();
    ASSERT_TRUE(pending.wait());
    EXPECT_EQ(-2, pending.status);
    EXPECT_TRUE(link.master.waitSlaveGone(k_WAIT_MS));
}

// Counters from the other process are checked before each copy: a bad one
// fails the operation with -1 and an ERROR, and closes the socket.
TEST(LavshmShmSocket, BadCountersFailAndClose)
{
    struct Case {
        std::size_t  offset;  // within the counters
        std::int32_t value;
        bool         read;
        const char  *what;
    };
    const std::int32_t big = 1 << 30;
    const Case         cases[] = {
        {0, -1, true, "numBytes below 0"},        {0, big, true, "numBytes above capacity"},
        {4, -5, true, "readOffset below 0"},      {4, big, true, "readOffset above capacity"},
        {8, big, true, "ring outside the region"}, {8, -4096, true, "ring before the region"},
        {0, big, false, "master numBytes above"}, {8, big, false, "master ring outside"},
    };
    for (const Case& c : cases) {
        Link link;
        const std::size_t counters = c.read ? lavshm::ShmSocket::k_SLAVE_COUNTERS
                                            : lavshm::ShmSocket::k_MASTER_COUNTERS;
        Completion  done;
        char        buffer[16];
        if (c.read) {
            ASSERT_EQ(1, link.master.write("z", 1, k_WAIT_MS)) << c.what;
            link.setCounter(counters + c.offset, c.value);
            link.socket->read(buffer, sizeof buffer, done.callback());
        }
        else {
            link.setCounter(counters + c.offset, c.value);
            link.socket->write("abc", 3, done.callback());
        }
        ASSERT_TRUE(done.wait()) << c.what;
        EXPECT_EQ(-1, done.status) << c.what;
        EXPECT_EQ(1, link.log.count("bad ring counters", int(kivl_Severity::e_ERROR))) << c.what;
        Completion later;
        link.socket->read(buffer, sizeof buffer, later.callback());
        ASSERT_TRUE(later.wait()) << c.what;
        EXPECT_EQ(-2, later.status) << c.what << ": closed";
    }
}

// A read of size 0 completes at once with -1 and takes no count from a
// later read.
TEST(LavshmShmSocket, EmptyReadCompletesAtOnce)
{
    Link       link;
    char       buffer[4];
    Completion empty;
    link.socket->read(buffer, 0, empty.callback());
    ASSERT_TRUE(empty.wait());
    EXPECT_EQ(-1, empty.status);
    ASSERT_EQ(2, link.master.write("ok", 2, k_WAIT_MS));
    EXPECT_EQ("ok", link.readAll(4));
}

// An empty write, whose buffer may be null, completes with no bytes and
// leaves the ring as it was.
TEST(LavshmShmSocket, EmptyWriteWithoutABufferWritesNothing)
{
    Link       link;
    Completion empty;
    link.socket->write(nullptr, 0, empty.callback());
    ASSERT_TRUE(empty.wait());
    EXPECT_EQ(0, empty.status);
    EXPECT_EQ(0, empty.count);
    EXPECT_EQ(0, link.counter(lavshm::ShmSocket::k_MASTER_COUNTERS)) << "nothing in the ring";

    Completion written;
    link.socket->write("ok", 2, written.callback());
    ASSERT_TRUE(written.wait());
    char buffer[4] = {};
    ASSERT_EQ(2, link.master.read(buffer, sizeof buffer, k_WAIT_MS));
    EXPECT_STREQ("ok", buffer);
}

// A write on the caller's own thread: the bytes go into the ring at once,
// a write larger than the room is accepted in part, the next one waits on
// that thread until the master drains the ring, and an empty one takes no
// buffer.  Async writes follow on with the counts as they should be.
TEST(LavshmShmSocket, WriteFromTheCallersThread)
{
    Link link;
    EXPECT_EQ(5, link.socket->writeFromCaller("hello", 5));
    EXPECT_EQ(0, link.socket->writeFromCaller(nullptr, 0));
    char buffer[8] = {};
    ASSERT_EQ(5, link.master.read(buffer, sizeof buffer, k_WAIT_MS));
    EXPECT_STREQ("hello", buffer);

    const std::string big = pattern(link.capacity + 100, 4);
    EXPECT_EQ(link.capacity, link.socket->writeFromCaller(big.data(), int(big.size())));
    EXPECT_EQ(0, countsOf(link, lavshm::ShmSocket::k_MASTER_HEADER + 8)) << "full: no room";
    int         rest = -99;
    std::thread writer(
        [&] { rest = link.socket->writeFromCaller(big.data() + link.capacity, 100); });
    std::string out(std::size_t(link.capacity), '\0');
    ASSERT_EQ(link.capacity, link.master.read(out.data(), link.capacity, k_WAIT_MS));
    writer.join();
    EXPECT_EQ(100, rest) << "woken by the room the read made";
    EXPECT_EQ(big.substr(0, std::size_t(link.capacity)), out);
    out.assign(100, '\0');
    ASSERT_EQ(100, link.master.read(out.data(), 100, k_WAIT_MS));
    EXPECT_EQ(big.substr(std::size_t(link.capacity)), out);

    Completion written;
    link.socket->write("abc", 3, written.callback());
    ASSERT_TRUE(written.wait());
    EXPECT_EQ(3, written.count);
    EXPECT_EQ(1, countsOf(link, lavshm::ShmSocket::k_MASTER_HEADER + 8)) << "room left";
    EXPECT_EQ(1, countsOf(link, lavshm::ShmSocket::k_MASTER_HEADER + 4)) << "data";
}

// A caller waiting for room learns of the close: the master letting go
// ends its wait with -2, and so does every later write from a caller.
TEST(LavshmShmSocket, CallerWaitingForRoomSeesTheClose)
{
    Link              link;
    const std::string full = pattern(link.capacity, 6);
    ASSERT_EQ(link.capacity, link.socket->writeFromCaller(full.data(), link.capacity));
    int         result = 99;
    std::thread writer([&] { result = link.socket->writeFromCaller("x", 1); });
    link.master.letGo();
    writer.join();
    EXPECT_EQ(-2, result);
    EXPECT_EQ(-2, link.socket->writeFromCaller("y", 1));
}

// Traffic both ways in random sizes, through every kind of operation: after
// each, every semaphore holds exactly what the take-and-give-back protocol
// leaves (data while the ring holds bytes, room while it is not full),
// whichever counts the socket kept instead of taking them again, and the
// bytes arrive in order.
TEST(LavshmShmSocket, CountsFollowTheRingThroughRandomTraffic)
{
    Link              link;
    std::mt19937      random(2027);
    const std::size_t slaveRing  = lavshm::ShmSocket::k_SLAVE_COUNTERS;
    const std::size_t masterRing = lavshm::ShmSocket::k_MASTER_COUNTERS;
    std::string       toSlave, toMaster;  // sent, not yet read
    int               seed = 0;
    for (int step = 0; step < 400; ++step) {
        const int inSlave  = link.counter(slaveRing);
        const int inMaster = link.counter(masterRing);
        const int size     = 1 + int(random() % 1500);
        switch (random() % 5) {
          case 0: {  // the master writes what fits
            const int n = std::min(size, link.capacity - inSlave);
            if (n > 0) {
                const std::string bytes = pattern(n, ++seed);
                ASSERT_EQ(n, link.master.write(bytes.data(), n, k_WAIT_MS)) << step;
                toSlave += bytes;
            }
          } break;
          case 1:  // the slave reads what is there
            if (inSlave > 0) {
                const std::string got = link.readAll(size);
                ASSERT_EQ(toSlave.substr(0, got.size()), got) << step;
                toSlave.erase(0, got.size());
            }
            break;
          case 2:    // the slave writes, posted or on this thread
          case 3: {
            if (inMaster == link.capacity) {
                break;
            }
            const std::string bytes = pattern(size, ++seed);
            int               n     = 0;
            if (random() % 2) {
                n = link.socket->writeFromCaller(bytes.data(), size);
            }
            else {
                Completion written;
                link.socket->write(bytes.data(), size, written.callback());
                ASSERT_TRUE(written.wait()) << step;
                n = written.count;
            }
            ASSERT_EQ(std::min(size, link.capacity - inMaster), n) << step;
            toMaster += bytes.substr(0, std::size_t(n));
          } break;
          case 4:  // the master reads what is there
            if (inMaster > 0) {
                std::string got(std::size_t(size), '\0');
                const int   n = link.master.read(got.data(), size, k_WAIT_MS);
                ASSERT_EQ(std::min(size, inMaster), n) << step;
                ASSERT_EQ(toMaster.substr(0, std::size_t(n)), got.substr(0, std::size_t(n)));
                toMaster.erase(0, std::size_t(n));
            }
            break;
        }
        const int nowSlave  = link.counter(slaveRing);
        const int nowMaster = link.counter(masterRing);
        ASSERT_EQ(int(toSlave.size()), nowSlave) << step;
        ASSERT_EQ(int(toMaster.size()), nowMaster) << step;
        ASSERT_EQ(nowSlave > 0, countsOf(link, lavshm::ShmSocket::k_SLAVE_HEADER + 4)) << step;
        ASSERT_EQ(nowSlave < link.capacity, countsOf(link, lavshm::ShmSocket::k_SLAVE_HEADER + 8))
            << step;
        ASSERT_EQ(nowMaster > 0, countsOf(link, lavshm::ShmSocket::k_MASTER_HEADER + 4)) << step;
        ASSERT_EQ(nowMaster < link.capacity,
                  countsOf(link, lavshm::ShmSocket::k_MASTER_HEADER + 8))
            << step;
    }
}

TEST(LavshmShmSlaveSocketUtil, CreationFailures)
{
    Logged            log;
    ostrel::ShmMaster master;
    ASSERT_EQ(0, master.create(1));
    WaitThread waits;
    kyrma::ManagedPtr<lavshm::ShmSocket> socket;
    const int me = int(getpid());

    EXPECT_EQ(-1, lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits.wfmo,
                                                           master.mappingHandle(), 0, nullptr, me));
    EXPECT_EQ(1, log.count("Bad pages per ring", int(kivl_Severity::e_ERROR)));
    EXPECT_EQ(-1, lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits.wfmo, 9999, 1,
                                                           nullptr, me));
    EXPECT_EQ(1, log.count("Failed to duplicate file mapping handle, err: ",
                           int(kivl_Severity::e_ERROR)));
    std::uint32_t mutexValue;
    std::memcpy(&mutexValue, master.region() + lavshm::ShmSocket::k_MASTER_HEADER, 4);
    EXPECT_EQ(-1, lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits.wfmo, int(mutexValue),
                                                           1, nullptr, me))
        << "an object where the region belongs";
    EXPECT_EQ(2, log.count("Failed to duplicate file mapping handle, err: 6",
                           int(kivl_Severity::e_ERROR)) +
                     log.count("Failed to duplicate file mapping handle, err: 50",
                               int(kivl_Severity::e_ERROR)));
    EXPECT_EQ(-1, lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits.wfmo,
                                                           master.mappingHandle(), 4, nullptr, me));
    EXPECT_EQ(1, log.count("Failed to map file, error: ", int(kivl_Severity::e_FATAL)))
        << "a region shorter than the view";
    // A header naming the region itself where an object belongs.
    std::uint32_t value = std::uint32_t(master.mappingHandle());
    std::memcpy(master.region() + lavshm::ShmSocket::k_SLAVE_HEADER + 4, &value, 4);
    EXPECT_EQ(-1, lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits.wfmo,
                                                           master.mappingHandle(), 1, nullptr, me));
    EXPECT_EQ(1, log.count("Failed to duplicate dataAvailable handle, err: ",
                           int(kivl_Severity::e_ERROR)));
    EXPECT_EQ(1, log.count("Failed to localize slave header, rv: -1",
                           int(kivl_Severity::e_ERROR)));
    EXPECT_FALSE(socket);

    std::shared_ptr<ephn::Socket> linked;
    EXPECT_EQ(-1, lavshm::ShmSocketUtil::createSlaveSocketFromHandle(&linked, 9999, 1,
                                                                      nullptr, me));
    EXPECT_EQ(1, log.count("Failed to create shared memory socket: rc -1",
                           int(kivl_Severity::e_ERROR)));
    EXPECT_FALSE(linked);
    EXPECT_TRUE(log.waitForWaitThreadExit()) << "the failed link's thread ends too";
}

TEST(LavshmShmSlaveSocketUtil, OpensTheParentProcess)
{
    HANDLE parent = nullptr;
    ASSERT_EQ(0, lavshm::ShmSocketUtil::openParentProcess(&parent));
    EXPECT_EQ(DWORD(getppid()), winbase::ProcessUtil::processId(parent));
    CloseHandle(parent);
}

// The host's part of the next test: a master in a child process, which
// writes its handle to descriptor 3, waits for the slave and sends "hello", then waits to
// be killed.
TEST(LavshmShmSocketChild, Master)
{
    if (!std::getenv("LAVSHM_TEST_MASTER")) {
        GTEST_SKIP() << "run by the parent only";
    }
    ostrel::ShmMaster master;
    if (master.create(1) != 0) {
        _exit(3);
    }
    const std::string handle = std::to_string(master.mappingHandle()) + "\n";
    if (::write(3, handle.data(), handle.size()) < 0 ||
        !master.waitSlaveAvailable(k_WAIT_MS) || master.write("hello", 5, k_WAIT_MS) != 5) {
        _exit(4);
    }
    pause();
    _exit(0);
}

// Across two processes: the slave takes the host's objects over by their
// numbers, reads, and its pending read completes with -2 once the host is
// killed.
TEST(LavshmShmSocket, MasterInAnotherProcessIsKilled)
{
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    const char *argv[] = {"child", "--gtest_filter=LavshmShmSocketChild.Master", nullptr};
    const char *env[]  = {"LAVSHM_TEST_MASTER=1", nullptr};
    pid_t       pid    = 0;
    ASSERT_EQ(0, posix_spawn(&pid, "/proc/self/exe", &actions, nullptr,
                             const_cast<char **>(argv), const_cast<char **>(env)));
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char        c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    ASSERT_FALSE(line.empty());

    {
        Logged     log;
        WaitThread waits;
        kyrma::ManagedPtr<lavshm::ShmSocket> socket;
        ASSERT_EQ(0, lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits.wfmo,
                                                              std::stoi(line), 1, nullptr,
                                                              int(pid)));
        char       buffer[8] = {};
        Completion hello;
        socket->read(buffer, sizeof buffer, hello.callback());
        ASSERT_TRUE(hello.wait());
        EXPECT_EQ(0, hello.status);
        EXPECT_STREQ("hello", buffer);
        Completion pending;
        socket->read(buffer, sizeof buffer, pending.callback());
        kill(pid, SIGKILL);
        ASSERT_TRUE(pending.wait());
        EXPECT_EQ(-2, pending.status);
        socket.reset();
        waits.flush();
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // close unnamed namespace

namespace {

// The link's socket: the encrypting socket over the shared-memory socket,
// keyed by the host's connect block; its wait thread ends with it.
TEST(LavshmShmSlaveSocketUtil, EncryptedLinkFromTheHandle)
{
    Logged            log;
    ostrel::ShmMaster master;
    ASSERT_EQ(0, master.create(2));
    std::shared_ptr<ephn::Socket> socket;
    ASSERT_EQ(0, lavshm::ShmSocketUtil::createSlaveSocketFromHandle(
                     &socket, master.mappingHandle(), 2, nullptr, int(getpid())));
    ASSERT_TRUE(master.waitSlaveAvailable(k_WAIT_MS));
    ASSERT_EQ(0, master.connect(k_WAIT_MS));
    ASSERT_EQ(0, master.send("ping", 4, k_WAIT_MS));

    char       buffer[8] = {};
    Completion ping;
    socket->read(buffer, sizeof buffer, ping.callback());
    ASSERT_TRUE(ping.wait());
    ASSERT_EQ(0, ping.status);
    EXPECT_EQ("ping", std::string(buffer, std::size_t(ping.count)));

    Completion pong;
    socket->write("pong", 4, pong.callback());
    ASSERT_TRUE(pong.wait());
    EXPECT_EQ(0, pong.status);
    char reply[8] = {};
    ASSERT_EQ(4, master.receive(reply, sizeof reply, k_WAIT_MS));
    EXPECT_STREQ("pong", reply);

    socket.reset();
    // Dropping the link waits for its wait thread's exit record.
    EXPECT_EQ(1, log.count("exiting thread", int(kivl_Severity::e_INFO)));
    EXPECT_TRUE(master.waitSlaveGone(k_WAIT_MS));
    EXPECT_TRUE(log.waitForWaitThreadExit());
}

}  // close unnamed namespace

namespace {

// Reads one whole frame (length word and all) from the link's socket:
// empty when a read failed, with its status in `*status`.
std::string readFrame(ephn::Socket *socket, int *status)
{
    std::string frame;
    std::size_t wanted = 4;
    while (frame.size() < wanted) {
        std::string chunk(wanted - frame.size(), '\0');
        Completion  done;
        socket->read(chunk.data(), int(chunk.size()), done.callback());
        if (!done.wait() || done.status != 0) {
            *status = done.isDone() ? done.status : 99;
            return {};
        }
        frame.append(chunk, 0, std::size_t(done.count));
        if (wanted == 4 && frame.size() == 4) {
            const auto *p = reinterpret_cast<const unsigned char *>(frame.data());
            wanted = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 |
                     p[3];
        }
    }
    *status = 0;
    return frame;
}

// The stand-in host serves over the rings exactly as over TCP: requests
// framed and encrypted by the link's socket reach the served URL and its
// answers come back, a message larger than a ring included.  The link ends
// cleanly each way: the host dropping it closes the slave's shared-memory
// socket (-2), a frame that is no routing message makes the host drop it,
// and a slave that goes away ends the host's connection.
TEST(LavshmShmSlaveSocketUtil, HostServesItsServicesOverTheRings)
{
    Logged              log;
    ostrel::Host::Options plain;
    plain.secure = false;
    ostrel::Host host(plain);
    host.serve("local://echo", [](ostrel::Exchange &e) {
        e.respond({ostrel::Element::typed("application/json", e.request().firstPayload())});
    });

    enum End { e_HOST_DROPS, e_BAD_FRAME, e_SLAVE_GOES };
    for (const End end : {e_HOST_DROPS, e_BAD_FRAME, e_SLAVE_GOES}) {
        SCOPED_TRACE(end == e_HOST_DROPS  ? "the host drops the link"
                     : end == e_BAD_FRAME ? "a bad frame"
                                          : "the slave goes");
        auto channel = std::make_shared<ostrel::ShmChannel>();
        ASSERT_EQ(0, channel->create(2));
        const std::vector<std::string> arguments = channel->commandArguments();
        ASSERT_EQ(4u, arguments.size());
        EXPECT_EQ("-s", arguments[0]);
        EXPECT_EQ("-y", arguments[2]);
        EXPECT_EQ("2", arguments[3]);
        const int opened = host.numConnections();
        const int closed = host.numClosed();
        host.attach(channel);

        std::shared_ptr<ephn::Socket> socket;
        ASSERT_EQ(0, lavshm::ShmSocketUtil::createSlaveSocketFromHandle(
                         &socket, std::stoi(arguments[1]), 2, nullptr, int(getpid())));
        ASSERT_TRUE(host.waitForConnections(opened + 1));

        for (const std::size_t size : {std::size_t(2), std::size_t(100000)}) {
            ostrel::Message ask;
            ask.requestId = 7;
            ask.url       = "local://echo";
            ask.payloads.push_back(ostrel::Element::typed("application/json",
                                                          pattern(int(size), int(size))));
            const std::string frame = ostrel::WireCodec::encode(ask);
            Completion        sent;
            socket->write(frame.data(), int(frame.size()), sent.callback());
            ASSERT_TRUE(sent.wait());
            ASSERT_EQ(0, sent.status);

            int               status = 0;
            const std::string answer = readFrame(socket.get(), &status);
            ASSERT_EQ(0, status);
            ostrel::Message reply;
            ASSERT_EQ(0, ostrel::WireCodec::decode(&reply, answer));
            EXPECT_EQ(ostrel::Message::e_RESPONSE, reply.opcode);
            EXPECT_EQ(7u, reply.requestId);
            EXPECT_EQ(pattern(int(size), int(size)), reply.firstPayload());
        }

        if (end != e_SLAVE_GOES) {
            const int  warned = log.count("handleRead - status -2", int(kivl_Severity::e_WARN));
            char       byte   = 0;
            Completion pending;
            socket->read(&byte, 1, pending.callback());
            if (end == e_HOST_DROPS) {
                host.dropConnections();
            }
            else {
                Completion sent;
                socket->write("\0\0\0\x03xyz", 7, sent.callback());
                ASSERT_TRUE(sent.wait());
            }
            ASSERT_TRUE(pending.wait());
            // The encrypting socket reports its own socket's end as -1.
            EXPECT_EQ(-1, pending.status);
            EXPECT_EQ(warned + 1,
                      log.count("handleRead - status -2", int(kivl_Severity::e_WARN)));
        }
        socket.reset();
        EXPECT_TRUE(host.waitForClosed(closed + 1));
    }
    EXPECT_EQ(1, host.numBadFrames());
    const int info = int(kivl_Severity::e_INFO);
    for (int i = 0; i < 20000 && log.count("exiting thread", info) < 3; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(3, log.count("exiting thread", info)) << "each link's wait thread ended";
}

}  // close unnamed namespace
