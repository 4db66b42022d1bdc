/*
 * Exercises a manager that runs timers, socket callbacks and queued functions on one dispatcher
 * thread, and the control channel whose count and bytes wake that thread. The channel tests drive
 * both ends by hand from one thread. The manager tests post requests from the test thread or from
 * several threads, then learn of the effect through promises that callbacks set on the dispatcher.
 * Holding the dispatcher inside a queued function lets requests pile up, so a test can count
 * wake-ups or form one batch of due timers. Results that callbacks write without a lock are read
 * after a future, a join or a disable has ordered the two threads.
 */
#include <kuqmt_tcptimereventmanager.h>

#include <kuqso_eventtype.h>
#include <kuqso_socketstatus.h>
#include <kuqso_socketutil.h>

#include <kyrma_testallocator.h>
#include <kyrs_log.h>
#include <kyrs_violationrecorder.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kuqmt_TcpTimerEventManager                Manager;
typedef kuqmt_TcpTimerEventManager_ControlChannel ControlChannel;
typedef kuqso_SocketHandle::Handle                Handle;

const int k_READ = kuqso_EventType::READ;

// Waits for `future`, failing the test instead of hanging when the manager
// never gets there.
template <class T>
bool arrives(std::future<T> &future)
{
    // Waiting leaves the value in the future, so a caller may still call get() afterwards. The ten
    // seconds are only an upper limit: a future that is already ready returns at once.
    return std::future_status::ready ==
           future.wait_for(std::chrono::seconds(10));
}

// Timers take absolute times, so the offset is added to the current realtime clock. An argument of
// 60 * 60 * 1000 is one hour ahead, far enough for a timer that must stay pending for the whole
// test.
kyrs::TimeInterval timerDeadline(int milliseconds)
{
    kyrs::TimeInterval time = kyrs::SystemTime::nowRealtimeClock();
    time.addMilliseconds(milliseconds);
    return time;
}

// Gives a time that has already expired, so the timer is due as soon as the dispatcher looks. A
// larger argument is an earlier time: past(3) sorts before past(1), which the ordering tests rely
// on.
kyrs::TimeInterval past(int seconds = 1)
{
    kyrs::TimeInterval time = kyrs::SystemTime::nowRealtimeClock();
    time.addSeconds(-seconds);
    return time;
}

// Asks how many bytes lie unread in the socket without taking them, so a test can count wake-up
// bytes and a later read still finds them. The starting -1 shows through if the ioctl fails.
int bytesWaiting(Handle handle)
{
    int count = -1;
    ::ioctl(handle, FIONREAD, &count);
    return count;
}

// A connected pair of loopback sockets; a byte written to `writer()`
// makes `reader()` readable.
class SocketPair {
  public:
    SocketPair()
    {
        // EXPECT rather than ASSERT: the ASSERT macros return from the enclosing function and do
        // not compile in a constructor.
        EXPECT_EQ(0, kuqso_SocketUtil::socketPair(d_handles));
    }
    // Closes the handles without telling a manager, so a registration can outlive its socket. A
    // test that does not want this has to deregister first.
    ~SocketPair()
    {
        kuqso_SocketUtil::close(d_handles[0]);
        kuqso_SocketUtil::close(d_handles[1]);
    }
    // A copy would close the same two handles a second time.
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    Handle writer() const { return d_handles[0]; }
    Handle reader() const { return d_handles[1]; }

    void send() const { EXPECT_EQ(1, ::write(writer(), "x", 1)); }
    // Takes one byte back out so that the reader stops being readable. Poll reports a socket for
    // as long as a byte is left, and a second call of a callback that sets a promise would throw,
    // so such callbacks drain first.
    void drain() const
    {
        char byte;
        EXPECT_EQ(1, ::read(reader(), &byte, 1));
    }

  private:
    Handle d_handles[2];
};

// Holds the dispatcher thread inside a queued function until `open`, so
// that the test can post requests between two reads of the control
// channel.  The hold begins only once the dispatcher has read every wake-up
// counted so far (the function that holds it may run before its own
// wake-up byte is read: it then queues itself again).  `whileHeld` runs on
// the dispatcher at the start of the hold, `afterOpen` at its end.
class DispatcherGate {
  public:
    // Returns once the dispatcher is inside the hold, so whatever the caller posts next finds it
    // busy. The manager must be enabled, as otherwise nothing runs the function. `whileHeld` has
    // finished by then, and what it stored can be read by the caller.
    explicit DispatcherGate(Manager              *manager,
                            std::function<void()> whileHeld = nullptr,
                            std::function<void()> afterOpen = nullptr)
    : d_manager_p(manager)
    , d_whileHeld(std::move(whileHeld))
    , d_afterOpen(std::move(afterOpen))
    , d_opened(d_open.get_future().share())
    {
        // Kept in a member so that the function can queue itself again by name. It captures the
        // gate's address, which is why the gate can be neither copied nor assigned.
        d_hold = [this] {
            // A count above zero means that a wake-up has not been read yet. Holding now would
            // leave that count in the channel, and the next request would then send no byte of its
            // own, so tests that count from zero would see wrong numbers.
            if (0 != d_manager_p->controlChannel()->pendingWakeups()) {
                d_manager_p->execute(d_hold);   // settle first
                return;
            }
            if (d_whileHeld) {
                d_whileHeld();
            }
            // Set after `whileHeld`, so that the constructor returns only when the values taken
            // there are complete.
            d_entered.set_value();
            d_opened.wait();
            if (d_afterOpen) {
                d_afterOpen();
            }
            // The dispatcher's last use of the gate: once this is set the destructor may return
            // and the members go away. `afterOpen` therefore runs before it.
            d_left.set_value();
        };
        manager->execute(d_hold);
        std::future<void> entered = d_entered.get_future();
        EXPECT_TRUE(arrives(entered)) << "the dispatcher took the function";
    }
    DispatcherGate(const DispatcherGate &) = delete;
    DispatcherGate &operator=(const DispatcherGate &) = delete;

    // Opens the gate and waits until the held function has returned.
    ~DispatcherGate()
    {
        // Opening here too means that a test leaving its scope early, after a failed ASSERT, still
        // frees the dispatcher. Whatever the two hooks capture has to outlive the gate.
        open();
        std::future<void> left = d_left.get_future();
        EXPECT_TRUE(arrives(left));
    }

    void open()
    {
        // A promise can be set only once and a second set_value throws. The flag lets a test open
        // the gate by hand and the destructor do it again; both happen on the test's thread, so a
        // plain bool is enough.
        if (!d_isOpen) {
            d_isOpen = true;
            d_open.set_value();
        }
    }

  private:
    Manager                 *d_manager_p;
    std::function<void()>    d_whileHeld;
    std::function<void()>    d_afterOpen;
    std::function<void()>    d_hold;
    // Three signals carry the hand-over: this one tells the test that the hold has begun, `d_open`
    // tells the dispatcher to go on, and `d_left` tells the destructor that the function is done
    // with the gate.
    std::promise<void>       d_entered;
    // Must be declared before `d_opened`, whose initializer takes its future from this promise;
    // members are initialized in the order of their declaration.
    std::promise<void>       d_open;
    std::promise<void>       d_left;
    std::shared_future<void> d_opened;
    bool                     d_isOpen = false;
};

// Runs `function` on the dispatcher thread and waits for it.
template <class FUNCTION>
void onDispatcher(Manager *manager, FUNCTION function)
{
    // Functions run in the order they were queued, so those this thread queued earlier have run
    // too when the wait ends; some tests pass an empty function just for that. Calling this on the
    // dispatcher would block the very thread that has to run the function.
    std::promise<void> done;
    std::future<void>  finished = done.get_future();
    manager->execute([&] {
        function();
        done.set_value();
    });
    // A timeout ends this helper alone: ASSERT returns from the enclosing function, and the
    // calling test goes on.
    ASSERT_TRUE(arrives(finished));
}

// Captures the low-level log's records while it lives.
class LogCapture {
  public:
    LogCapture()
    {
        // The records are static and survive the previous capture, so they are emptied before the
        // handler is installed. Otherwise a test that expects one record could count those of an
        // earlier test.
        s_records.clear();
        d_previous = kyrs::Log::setMessageHandler(&record);
    }
    ~LogCapture() { kyrs::Log::setMessageHandler(d_previous); }

    // Returns a copy made under the lock, since the dispatcher may log while the test looks at the
    // result.
    static std::vector<std::string> records()
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        return s_records;
    }

  private:
    static void record(int, const char *, int, const char *text)
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_records.push_back(text);
    }

    // The handler is a plain function that is given no object, so the lock and the records have to
    // be static. For that reason two captures alive at once would share, and clear, the same
    // records.
    static std::mutex               s_mutex;
    static std::vector<std::string> s_records;
    kyrs::Log::MessageHandler       d_previous;
};
std::mutex               LogCapture::s_mutex;
std::vector<std::string> LogCapture::s_records;

// Lowers the descriptor limit below every free descriptor number for the
// length of a scope, so that no socket can be made.
class NoFreeDescriptors {
  public:
    // The limit applies to the whole process, so other threads cannot open descriptors either
    // while the object lives. The tests keep its scope down to the one call that has to meet the
    // limit.
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &d_saved);
        // The listing includes the descriptor that opendir itself uses. It is closed again before
        // the gaps are filled, so its number is treated as a gap if it lies below the highest one.
        int  highest = 2;
        DIR *dir     = ::opendir("/proc/self/fd");
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                highest = std::max(highest, std::atoi(entry->d_name));
            }
        }
        ::closedir(dir);
        // Free numbers below the highest one stay usable: fill them.
        for (int fd = 0; fd < highest; ++fd) {
            if (-1 == ::fcntl(fd, F_GETFD)) {
                // dup returns the lowest free number. The loop has filled all lower ones by now,
                // so that number is `fd` itself.
                d_fillers.push_back(::dup(0));
            }
        }
        rlimit limit   = d_saved;
        // The soft limit is one above the largest number a new descriptor may get. With 0, 1, 2
        // and 5 open, the highest is 5, 3 and 4 get filled and the limit becomes 6, so the next
        // open finds nothing. The hard limit is unchanged, which lets the destructor raise the
        // soft one again.
        limit.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~NoFreeDescriptors()
    {
        ::setrlimit(RLIMIT_NOFILE, &d_saved);
        for (int fd : d_fillers) {
            ::close(fd);
        }
    }

  private:
    rlimit           d_saved;
    std::vector<int> d_fillers;
};

// ---------------------------------------------------------------------------
// Control channel

TEST(ControlChannelTest, OneWakeupByteCarriesEveryRequestCountedBeforeTheRead)
{
    ControlChannel channel;
    ASSERT_LE(0, channel.readEnd());
    ASSERT_LE(0, channel.writeEnd());

    // A byte is sent only when the count leaves zero. The nine calls that follow find it above
    // zero and merely add to it, which gives a count of 1 + 9 = 10 and a single byte in the
    // socket.
    EXPECT_EQ(1, channel.sendWakeup(false)) << "the first request sends";
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(0, channel.sendWakeup(false)) << "a byte is on its way";
    }
    EXPECT_EQ(10, channel.pendingWakeups());
    EXPECT_EQ(1, bytesWaiting(channel.readEnd()));

    // One read takes the whole count and sets it back to zero, however few bytes carried it.
    EXPECT_EQ(10, channel.readWakeups());
    EXPECT_EQ(0, channel.pendingWakeups());
    EXPECT_EQ(1, channel.numReads());
    EXPECT_EQ(1, channel.numBytesRead());

    // A forced wake-up always sends; the reader then finds a byte whose
    // count was already taken.
    EXPECT_EQ(1, channel.sendWakeup(false));
    // The count is already 1, so an unforced call would send nothing here. Being forced, it raises
    // the count to 2 and puts a second byte in the socket; the next read takes both counts with
    // the first byte, and the read after that finds the second byte with a count of 0.
    EXPECT_EQ(1, channel.sendWakeup(true));
    EXPECT_EQ(2, bytesWaiting(channel.readEnd()));
    EXPECT_EQ(2, channel.readWakeups());
    EXPECT_EQ(0, channel.readWakeups()) << "the forced byte";
    EXPECT_EQ(3, channel.numReads());
    EXPECT_EQ(3, channel.numBytesRead());
    EXPECT_EQ(-1, channel.readWakeups()) << "nothing to read: non-blocking";
}

TEST(ControlChannelTest, AListeningReaderTakesTheRequestsCountedMeanwhileWithoutAByte)
{
    ControlChannel channel;
    ASSERT_LE(0, channel.readEnd());

    // Possible because no request is counted. From here until stopListening the reader watches the
    // count itself, so an unforced request need not send a byte.
    ASSERT_TRUE(channel.startListening());
    EXPECT_FALSE(channel.hasWakeups());
    EXPECT_EQ(0, channel.sendWakeup(false)) << "the listener sees it";
    EXPECT_EQ(0, channel.sendWakeup(false));
    EXPECT_TRUE(channel.hasWakeups());
    EXPECT_EQ(2, channel.pendingWakeups()) << "the listening mark is not a request";
    EXPECT_EQ(0, bytesWaiting(channel.readEnd())) << "no byte while listening";
    // Hands over the gathered count and resets it, as a read would, but without touching the
    // socket.
    EXPECT_EQ(2, channel.stopListening());
    EXPECT_EQ(0, channel.pendingWakeups());
    EXPECT_FALSE(channel.hasWakeups());

    // After listening, the next request sends its byte again.
    EXPECT_EQ(1, channel.sendWakeup(false));
    EXPECT_EQ(1, bytesWaiting(channel.readEnd()));
    // Refused while a request is counted: its byte is already in the socket and must be taken by a
    // read. The refusal leaves the count alone, so the read below still returns 1.
    EXPECT_FALSE(channel.startListening()) << "a byte is on its way";
    EXPECT_EQ(1, channel.readWakeups());

    // A look that found nothing leaves nothing; a forced wake-up still
    // sends while the reader listens.
    ASSERT_TRUE(channel.startListening());
    EXPECT_EQ(0, channel.stopListening());
    ASSERT_TRUE(channel.startListening());
    // The count goes from 0 to 1 and a byte is sent in spite of the listener. stopListening takes
    // the count but not the byte, so the next read finds a byte worth 0.
    EXPECT_EQ(1, channel.sendWakeup(true));
    EXPECT_EQ(1, bytesWaiting(channel.readEnd()));
    EXPECT_EQ(1, channel.stopListening());
    EXPECT_EQ(0, channel.readWakeups()) << "the forced byte, its count taken";
    EXPECT_EQ(1, channel.sendWakeup(false));
    EXPECT_EQ(1, channel.readWakeups());
    // The three calls of readWakeups; counts taken by stopListening are not reads.
    EXPECT_EQ(3, channel.numReads());
}

TEST(ControlChannelTest, AFailedSendIsTakenBackWithoutASignal)
{
    ControlChannel channel;
    ASSERT_EQ(1, channel.sendWakeup(false));
    ::shutdown(channel.writeEnd(), SHUT_WR);
    // Forced because the count is already 1: an unforced call would not touch the socket and so
    // would not meet the error. The count goes to 2 and is taken back to 1 when the send fails.
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD, channel.sendWakeup(true))
        << "a closed stream reports the classified error, not SIGPIPE";
    EXPECT_EQ(1, channel.pendingWakeups()) << "the failed send's count undone";
    EXPECT_EQ(0, channel.sendWakeup(false)) << "unforced: counted, not sent";
    EXPECT_EQ(2, channel.pendingWakeups());
    // Shutting down the write end does not discard what was sent before, so the first byte still
    // arrives and carries both counted requests.
    EXPECT_EQ(2, channel.readWakeups()) << "the byte sent before the shutdown";
}

TEST(ControlChannelTest, AReadFailureLeavesTheCountAndCreateStartsANewPair)
{
    ControlChannel channel;
    ASSERT_EQ(1, channel.sendWakeup(false));
    ASSERT_EQ(0, channel.sendWakeup(false));
    ::shutdown(channel.readEnd(), SHUT_RD);
    char byte;
    // The byte received before the shutdown can still be read. Taking it here makes the channel's
    // own read meet the end of the stream instead of a valid wake-up.
    ASSERT_EQ(1, ::read(channel.readEnd(), &byte, 1)) << "drained by hand";
    EXPECT_EQ(-1, channel.readWakeups()) << "end of stream";
    // The count must survive a failed read, since it is the only trace of requests whose byte will
    // not be read. A new pair can then still deliver them.
    EXPECT_EQ(2, channel.pendingWakeups()) << "still counted";

    channel.close();
    EXPECT_EQ(-1, channel.readEnd());
    EXPECT_EQ(-1, channel.writeEnd());
    EXPECT_GT(0, channel.sendWakeup(true)) << "no channel: the send fails";
    EXPECT_EQ(2, channel.pendingWakeups());

    ASSERT_EQ(0, channel.create());
    // Creating the pair left the count at 2, so an unforced request would send no byte and the
    // reader of the new pair would not wake. The forced one sends a byte and makes the count 3.
    EXPECT_EQ(1, channel.sendWakeup(true));
    EXPECT_EQ(3, channel.readWakeups()) << "every counted request";
}

TEST(ControlChannelTest, ACreateFailureLeavesBothEndsInvalidAndIsLogged)
{
    LogCapture capture;
    int        readEnd, writeEnd;
    {
        // Declared before the channel, so the channel's constructor meets the lowered limit. The
        // ends are copied out and checked after the scope has restored it.
        NoFreeDescriptors limit;
        ControlChannel    channel;
        readEnd  = channel.readEnd();
        writeEnd = channel.writeEnd();
    }
    EXPECT_EQ(-1, readEnd);
    EXPECT_EQ(-1, writeEnd);
    const std::vector<std::string> records = capture.records();
    ASSERT_EQ(1u, records.size());
    // The whole text is compared, with both codes in it. EMFILE is the error for the process's own
    // descriptor limit, the one lowered above.
    const std::string expected =
        "(PID: " + std::to_string(::getpid()) +
        ") Failed to create control channel (platformErrorCode = " +
        std::to_string(EMFILE) + ", rc = " +
        std::to_string(kuqso_SocketStatus::NO_RESOURCES) + ").\n";
    EXPECT_EQ(expected, records[0]);
}

// ---------------------------------------------------------------------------
// Enabling and disabling

TEST(TcpTimerEventManagerTest, EnableAndDisableAreIdempotentAndRepeatable)
{
    kyrma::TestAllocator ta;
    {
        // The manager lives in an inner scope so that it is destroyed before the allocator is
        // asked for blocks still in use.
        Manager manager(&ta);
        EXPECT_FALSE(manager.isEnabled());
        EXPECT_EQ(nullptr, manager.controlChannel());
        EXPECT_EQ(0, manager.disable()) << "already disabled";

        // Each enabled period has its channel; the pointer is null again after disable, so a
        // channel pointer must not be kept across periods. Several rounds show that one period
        // leaves nothing behind that would hinder the next.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(0, manager.enable()) << round;
            EXPECT_TRUE(manager.isEnabled());
            EXPECT_NE(nullptr, manager.controlChannel());
            EXPECT_EQ(0, manager.enable()) << "already enabled";
            EXPECT_FALSE(manager.isDispatcherThread());
            EXPECT_EQ(0, manager.numEvents()) << "never the control channel";
            EXPECT_EQ(0, manager.disable());
            EXPECT_FALSE(manager.isEnabled());
            EXPECT_EQ(nullptr, manager.controlChannel());
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(TcpTimerEventManagerTest, OnTheDispatcherEnableIsZeroAndDisableIsOne)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    // -2 differs from the results expected below, so a function that did not run cannot pass for
    // one that returned them.
    int  enableResult  = -2;
    int  disableResult = -2;
    bool onThread      = false;
    onDispatcher(&manager, [&] {
        onThread      = manager.isDispatcherThread();
        enableResult  = manager.enable();
        // A thread cannot join itself, so the manager cannot stop its dispatcher from here. It
        // answers 1 and leaves everything running.
        disableResult = manager.disable();
    });
    EXPECT_TRUE(onThread);
    EXPECT_EQ(0, enableResult);
    EXPECT_EQ(1, disableResult);
    EXPECT_TRUE(manager.isEnabled()) << "nothing changed";

    // Still working.
    std::promise<void> ran;
    std::future<void>  done = ran.get_future();
    manager.execute([&] { ran.set_value(); });
    EXPECT_TRUE(arrives(done));
    EXPECT_EQ(0, manager.disable());
}

TEST(TcpTimerEventManagerTest, EnableFailsWithoutAControlChannel)
{
    LogCapture capture;
    Manager    manager;
    {
        NoFreeDescriptors limit;
        // The failed call leaves the manager disabled and without a thread, so the same object can
        // be enabled again once the limit is lifted.
        EXPECT_EQ(-1, manager.enable());
    }
    EXPECT_FALSE(manager.isEnabled());
    ASSERT_EQ(1u, capture.records().size());
    EXPECT_NE(std::string::npos,
              capture.records()[0].find("Failed to create control channel"));
    EXPECT_EQ(0, manager.enable()) << "descriptors back: enabled";
    EXPECT_EQ(0, manager.numEvents());
}

TEST(TcpTimerEventManagerTest, DispatcherThreadIsJoinableWhateverTheAttributes)
{
    Manager                 manager;
    kyrmt::ThreadAttributes attributes;
    // A detached thread cannot be joined, and disable has to join the dispatcher. Its result of 0
    // below shows that the manager does not take this attribute over.
    attributes.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_DETACHED);
    attributes.setThreadName("tcptimer");
    ASSERT_EQ(0, manager.enable(attributes));
    EXPECT_EQ(0, manager.disable()) << "joined";
    ASSERT_EQ(0, manager.enable(attributes));
}

// ---------------------------------------------------------------------------
// Queued functions

TEST(TcpTimerEventManagerTest, FunctionsQueuedWhileDisabledRunAfterEnableInOrder)
{
    Manager            manager;
    std::vector<int>   order;
    std::atomic<bool>  onDispatcherThread(true);
    std::promise<void> last;
    std::future<void>  done = last.get_future();
    for (int i = 0; i < 5; ++i) {
        manager.execute([&, i] {
            // Combining with the old value keeps a single false for good, so one function run on a
            // wrong thread is enough to show at the end.
            onDispatcherThread = onDispatcherThread &&
                                 manager.isDispatcherThread();
            order.push_back(i);
            // The promise is set by the last function, after its push, so the test may read
            // `order` without a lock once the future is ready.
            if (4 == i) {
                last.set_value();
            }
        });
    }
    EXPECT_TRUE(order.empty()) << "nothing runs while disabled";
    ASSERT_EQ(0, manager.enable());
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), order);
    EXPECT_TRUE(onDispatcherThread);
}

TEST(TcpTimerEventManagerTest, AFunctionQueuedOnTheDispatcherRunsAfterTheCurrentOne)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    std::vector<std::string> steps;
    std::promise<void>       last;
    std::future<void>        done = last.get_future();
    manager.execute([&] {
        // Queued before the outer function records its step, yet expected after it: execute does
        // not run a function in place, even when called on the dispatcher.
        manager.execute([&] {
            steps.push_back("inner");
            last.set_value();
        });
        steps.push_back("outer done");
    });
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(std::vector<std::string>({"outer done", "inner"}), steps);
}

TEST(TcpTimerEventManagerTest, QueuedFunctionsThatNeverRanAreDestroyedWithTheManager)
{
    std::shared_ptr<int> token = std::make_shared<int>(0);
    bool                 ran   = false;
    {
        Manager manager;
        manager.execute([token, &ran] { ran = true; });
        // The use count tells how many live functions hold the token: one reference is the test's
        // own, the other belongs to the queued function. It falls back to 1 when the manager
        // destroys its queue.
        EXPECT_EQ(2, token.use_count());
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(1, token.use_count());
}

// ---------------------------------------------------------------------------
// Socket events

TEST(TcpTimerEventManagerTest, SocketEventsFromAnotherThreadRunOnTheDispatcher)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    SocketPair         pair;
    std::promise<bool> called;
    std::future<bool>  result = called.get_future();
    ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ, [&] {
        pair.drain();
        called.set_value(manager.isDispatcherThread());
    }));
    // Asked from another thread, this query goes through the dispatcher behind the registration
    // posted before it, so it already sees the result.
    EXPECT_TRUE(manager.isRegistered(pair.reader(), k_READ));
    EXPECT_FALSE(manager.isRegistered(pair.reader(),
                                      kuqso_EventType::WRITE));
    EXPECT_EQ(1, manager.numSocketEvents(pair.reader()));
    EXPECT_EQ(0, manager.numSocketEvents(pair.writer()));
    EXPECT_EQ(1, manager.numEvents()) << "the control channel is not counted";

    pair.send();
    ASSERT_TRUE(arrives(result));
    EXPECT_TRUE(result.get());

    manager.deregisterSocketEvent(pair.reader(), k_READ);
    EXPECT_FALSE(manager.isRegistered(pair.reader(), k_READ));
    EXPECT_EQ(0, manager.numEvents());

    // Two kinds of event on one handle count as two, and deregisterSocket removes both in one
    // call.
    ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ, [] {}));
    ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(),
                                             kuqso_EventType::WRITE, [] {}));
    EXPECT_EQ(2, manager.numSocketEvents(pair.reader()));
    manager.deregisterSocket(pair.reader());
    EXPECT_EQ(0, manager.numSocketEvents(pair.reader()));
    EXPECT_EQ(0, manager.numEvents());
}

TEST(TcpTimerEventManagerTest, WhileDisabledSocketCallsActDirectlyAndCarryOver)
{
    Manager    manager;
    SocketPair pair, other;
    // With no dispatcher running, the calls change the registrations on this thread and take
    // effect before they return. All three ways of removing one are tried in turn, each starting
    // from a single registration.
    ASSERT_EQ(0, manager.registerSocketEvent(other.reader(), k_READ, [] {}));
    EXPECT_EQ(1, manager.numEvents());
    manager.deregisterSocketEvent(other.reader(), k_READ);
    EXPECT_EQ(0, manager.numEvents());
    ASSERT_EQ(0, manager.registerSocketEvent(other.reader(), k_READ, [] {}));
    manager.deregisterSocket(other.reader());
    EXPECT_FALSE(manager.isRegistered(other.reader(), k_READ));
    ASSERT_EQ(0, manager.registerSocketEvent(other.reader(), k_READ, [] {}));
    manager.deregisterAllSocketEvents();
    EXPECT_EQ(0, manager.numEvents());

    std::promise<void> called;
    std::future<void>  result = called.get_future();
    // Registered before there is a dispatcher. After enable it has to fire without being
    // registered again.
    ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ, [&] {
        pair.drain();
        called.set_value();
    }));
    EXPECT_TRUE(manager.isRegistered(pair.reader(), k_READ));
    EXPECT_EQ(1, manager.numSocketEvents(pair.reader()));
    EXPECT_EQ(1, manager.numEvents());

    ASSERT_EQ(0, manager.enable());
    EXPECT_EQ(1, manager.numEvents()) << "enabling adds no counted event";
    pair.send();
    ASSERT_TRUE(arrives(result));

    ASSERT_EQ(0, manager.disable());
    EXPECT_EQ(1, manager.numEvents()) << "registrations outlive the period";
    EXPECT_TRUE(manager.isRegistered(pair.reader(), k_READ));
}

TEST(TcpTimerEventManagerTest, DeregisterAllFromASocketCallbackKeepsTheControlChannel)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    SocketPair         first, second, third;
    std::promise<void> firstCalled, secondCalled;
    std::future<void>  firstDone  = firstCalled.get_future();
    std::future<void>  secondDone = secondCalled.get_future();
    ASSERT_EQ(0, manager.registerSocketEvent(third.reader(), k_READ, [] {}));
    // The callback removes its own registration while it runs, along with the third socket's. The
    // channel's own entry must be spared, as otherwise no later request from another thread could
    // wake the dispatcher.
    ASSERT_EQ(0, manager.registerSocketEvent(first.reader(), k_READ, [&] {
        first.drain();
        manager.deregisterAllSocketEvents();
        firstCalled.set_value();
    }));
    first.send();
    ASSERT_TRUE(arrives(firstDone));
    EXPECT_EQ(0, manager.numEvents());
    EXPECT_FALSE(manager.isRegistered(third.reader(), k_READ));

    // Requests from another thread still reach the dispatcher.
    ASSERT_EQ(0, manager.registerSocketEvent(second.reader(), k_READ, [&] {
        second.drain();
        secondCalled.set_value();
    }));
    second.send();
    EXPECT_TRUE(arrives(secondDone));
    EXPECT_EQ(1, manager.numEvents());

    // And from another thread too.
    manager.deregisterAllSocketEvents();
    EXPECT_FALSE(manager.isRegistered(second.reader(), k_READ));
    EXPECT_EQ(0, manager.numEvents());
    std::promise<void> ran;
    std::future<void>  ranDone = ran.get_future();
    // Proof that the channel is still watched: this thread is not the dispatcher, so the function
    // runs only if its request gets through.
    manager.execute([&] { ran.set_value(); });
    EXPECT_TRUE(arrives(ranDone));
}

TEST(TcpTimerEventManagerTest, RequestsPostedBetweenTwoReadsShareOneWakeupByte)
{
    SocketPair pair;   // outlives its registration
    Manager    manager;
    ASSERT_EQ(0, manager.enable());
    int                readsBefore = -1, bytesBefore = -1, staleBytes = -1;
    int                readsAfter = -1, bytesAfter = -1, socketEvents = -1;
    std::promise<void> measured;
    std::future<void>  done = measured.get_future();
    {
        // The hook runs when no wake-up is pending, so the numbers it stores are a clean base for
        // the comparison after the hold. The variables it writes are declared outside, since they
        // are read after the gate is gone.
        DispatcherGate gate(&manager, [&] {
            readsBefore = manager.controlChannel()->numReads();
            bytesBefore = manager.controlChannel()->numBytesRead();
            // A forced byte sent while the dispatcher looked for requests
            // (the enabling one, at times) waits unread, its count taken.
            staleBytes = bytesWaiting(manager.controlChannel()->readEnd());
        });
        const ControlChannel *channel = manager.controlChannel();
        for (int i = 0; i < 20; ++i) {
            // Returns once the request is posted. If it waited for the dispatcher, the loop would
            // hang here, because the gate is closed.
            ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ,
                                                     [] {}));
            manager.deregisterSocketEvent(pair.reader(), k_READ);
        }
        ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ,
                                                 [] {}));
        // As the first timer it is also the earliest, so the dispatcher has to be told to shorten
        // its wait. That makes it one of the counted requests.
        manager.registerTimer(timerDeadline(60 * 60 * 1000), [] {});   // earliest
        manager.execute([&] {   // runs once the requests have been executed
            readsAfter   = manager.controlChannel()->numReads();
            bytesAfter   = manager.controlChannel()->numBytesRead();
            socketEvents = manager.numSocketEvents(pair.reader());
            measured.set_value();
        });
        // 20 registrations and 20 deregistrations, one more registration, the timer and the
        // function: 40 + 1 + 1 + 1 = 43.
        EXPECT_EQ(43, channel->pendingWakeups());
        EXPECT_EQ(staleBytes + 1, bytesWaiting(channel->readEnd())) << "one byte in all";
    }
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(readsBefore + 1, readsAfter);
    EXPECT_EQ(bytesBefore + 1, bytesAfter);
    EXPECT_EQ(1, socketEvents) << "all 41 socket requests ran, in order";
    // The one socket registration left after 20 matched pairs, and the timer that is an hour away.
    EXPECT_EQ(2, manager.numEvents());
}

// ---------------------------------------------------------------------------
// Timers

TEST(TcpTimerEventManagerTest, ATimerInThePastFromAnotherThreadRunsInTheNextIteration)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    // The dispatcher waits without a timeout: only the new-earliest-timer
    // request can wake it.
    std::promise<bool> fired;
    std::future<bool>  result = fired.get_future();
    void *id = manager.registerTimer(past(), [&] {
        fired.set_value(manager.isDispatcherThread());
    });
    EXPECT_NE(nullptr, id);
    ASSERT_TRUE(arrives(result));
    EXPECT_TRUE(result.get());
    // The promise is set inside the callback, so a count of zero at this point means that the
    // timer left the queue before its callback ran.
    EXPECT_EQ(0, manager.numTimers());
}

TEST(TcpTimerEventManagerTest, TimersRunEarliestFirstAndEqualTimesInRegistrationOrder)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    std::vector<int>   order;
    std::promise<void> last;
    std::future<void>  done = last.get_future();
    {
        // All five timers must be registered before one of them runs. Without the hold the first
        // would be due at once and could run alone, and the order would say nothing about sorting.
        DispatcherGate           gate(&manager);
        // Each value is stored and used twice because the test needs exactly equal times; two
        // calls of `past` would differ by the time between them.
        const kyrs::TimeInterval early = past(3), late = past(1);
        // Each callback pushes the position it should run at. The two early timers take 0 and 1 in
        // the order they were registered, the middle one 2, and the two late ones 3 and 4,
        // although registration starts with a late one.
        manager.registerTimer(late, [&] { order.push_back(3); });
        manager.registerTimer(early, [&] { order.push_back(0); });
        manager.registerTimer(late, [&] {
            order.push_back(4);
            last.set_value();
        });
        manager.registerTimer(early, [&] { order.push_back(1); });
        manager.registerTimer(past(2), [&] { order.push_back(2); });
        // The dispatcher is still held, so these two counts are answered without its help.
        EXPECT_EQ(5, manager.numTimers());
        EXPECT_EQ(5, manager.numEvents());
    }
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), order);
}

TEST(TcpTimerEventManagerTest, AFutureTimerWaitsForItsTime)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    const kyrs::TimeInterval             expiry = timerDeadline(30);
    std::promise<kyrs::TimeInterval>     fired;
    std::future<kyrs::TimeInterval>      result = fired.get_future();
    manager.registerTimer(expiry, [&] {
        fired.set_value(kyrs::SystemTime::nowRealtimeClock());
    });
    ASSERT_TRUE(arrives(result));
    // Both times come from the realtime clock, the second one read in the callback. Only the lower
    // bound is checked, since a busy machine may run the timer late.
    EXPECT_LE(expiry, result.get()) << "never early";
}

TEST(TcpTimerEventManagerTest, DeregisteringATimerDueInTheSameBatchStopsIt)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    std::vector<std::string> ran;
    std::promise<void>       last;
    std::future<void>        done   = last.get_future();
    void                    *victim = nullptr;
    {
        DispatcherGate gate(&manager);
        manager.registerTimer(past(3), [&] {
            ran.push_back("first");
            manager.deregisterTimer(victim);
        });
        // Assigned while the dispatcher is held, so the first callback reads the final id. All
        // three timers are already due when the hold ends, so the victim has to be stopped
        // although its time has come.
        victim = manager.registerTimer(past(2), [&] {
            ran.push_back("victim");
        });
        manager.registerTimer(past(1), [&] {
            ran.push_back("last");
            last.set_value();
        });
    }
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(std::vector<std::string>({"first", "last"}), ran);
}

TEST(TcpTimerEventManagerTest, DeregisterAllTimersFromACallbackDropsTheRestOfTheBatch)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    std::vector<std::string> ran;
    {
        DispatcherGate gate(&manager);
        manager.registerTimer(past(3), [&] {
            ran.push_back("first");
            manager.deregisterAllTimers();
        });
        manager.registerTimer(past(2), [&] { ran.push_back("second"); });
        // Not due yet and so not part of the batch. It has to leave the queue as well, which the
        // count of zero at the end shows.
        manager.registerTimer(timerDeadline(60 * 60 * 1000),
                              [&] { ran.push_back("later"); });
    }
    onDispatcher(&manager, [] {});   // one more iteration after the batch
    EXPECT_EQ(std::vector<std::string>({"first"}), ran);
    EXPECT_EQ(0, manager.numTimers());
}

TEST(TcpTimerEventManagerTest, ReschedulingAndDeregisteringFromAnotherThread)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    std::atomic<int>   dropped(0);
    std::promise<void> fired;
    std::future<void>  done = fired.get_future();

    void *later = manager.registerTimer(timerDeadline(60 * 60 * 1000),
                                        [&] { fired.set_value(); });
    void *gone  = manager.registerTimer(timerDeadline(60 * 60 * 1000),
                                        [&] { ++dropped; });
    ASSERT_NE(nullptr, later);
    ASSERT_NE(nullptr, gone);
    EXPECT_NE(later, gone);
    EXPECT_EQ(2, manager.numTimers());

    manager.deregisterTimer(gone);
    EXPECT_EQ(1, manager.numTimers());
    // The id of a removed timer must be recognised as gone and not be taken for the timer still
    // registered. A null id is refused in the same way.
    EXPECT_NE(0, manager.rescheduleTimer(gone, past()))
        << "a removed timer cannot be moved";
    EXPECT_NE(0, manager.rescheduleTimer(nullptr, past()));

    // Moved to the past: the dispatcher, waiting for the old time, is woken.
    EXPECT_EQ(0, manager.rescheduleTimer(later, past()));
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(0, manager.numTimers());
    EXPECT_EQ(0, dropped.load());
    // This timer has already run, and its id is as dead as a removed one.
    manager.deregisterTimer(later);   // gone already: nothing happens
}

TEST(TcpTimerEventManagerTest, TimersRegisteredWhileDisabledRunAfterEnable)
{
    Manager            manager;
    std::promise<void> fired;
    std::future<void>  done = fired.get_future();
    ASSERT_NE(nullptr, manager.registerTimer(past(), [&] {
        fired.set_value();
    }));
    // Changing the time works without a dispatcher too. One hour becomes two, so this timer is
    // still pending when the expired one has run.
    void *moved = manager.registerTimer(timerDeadline(60 * 60 * 1000), [] {});
    EXPECT_EQ(0, manager.rescheduleTimer(moved, timerDeadline(2 * 60 * 60 * 1000)));
    EXPECT_EQ(2, manager.numEvents());
    ASSERT_EQ(0, manager.enable());
    ASSERT_TRUE(arrives(done));
    // Enabling ran the expired timer and left the one moved to two hours.
    EXPECT_EQ(1, manager.numEvents());
    manager.deregisterAll();
    EXPECT_EQ(0, manager.numEvents());
}

TEST(TcpTimerEventManagerTest, NumEventsCountsTimersAndSocketEventsOnly)
{
    Manager    manager;
    SocketPair pair;
    ASSERT_EQ(0, manager.enable());
    EXPECT_EQ(0, manager.numEvents());
    manager.registerTimer(timerDeadline(60 * 60 * 1000), [] {});
    EXPECT_EQ(1, manager.numEvents());
    ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ, [] {}));
    // Also a barrier: numEvents is answered without the dispatcher, so the registration has to be
    // carried out before it is counted. The query returns only after that.
    EXPECT_TRUE(manager.isRegistered(pair.reader(), k_READ));   // in effect
    EXPECT_EQ(2, manager.numEvents());
    manager.deregisterAll();
    EXPECT_EQ(0, manager.numSocketEvents(pair.reader()));
    EXPECT_EQ(0, manager.numEvents());
    EXPECT_TRUE(manager.canRegisterSockets());
}

TEST(TcpTimerEventManagerTest, NumTotalSocketEventsCountsSocketsWithoutTheControlChannel)
{
    Manager    manager;
    SocketPair pair;
    ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ, [] {}));
    EXPECT_EQ(1, manager.numTotalSocketEvents()) << "while disabled";
    ASSERT_EQ(0, manager.enable());
    manager.registerTimer(timerDeadline(60 * 60 * 1000), [] {});
    EXPECT_EQ(1, manager.numTotalSocketEvents()) << "timers do not count";
    EXPECT_EQ(2, manager.numEvents());
    manager.deregisterSocket(pair.reader());
    EXPECT_EQ(0, manager.numSocketEvents(pair.reader()));   // in effect
    EXPECT_EQ(0, manager.numTotalSocketEvents());
}

TEST(TcpTimerEventManagerTest, ClearPendingFunctorsDropsQueuedFunctionsUnrun)
{
    Manager              manager;
    std::shared_ptr<int> token = std::make_shared<int>(0);
    bool                 ran   = false;
    manager.execute([token, &ran] { ran = true; });
    manager.execute([token, &ran] { ran = true; });
    // The test's own reference and one in each of the two queued functions. No dispatcher exists
    // yet, so clearing the queue has to destroy them on this thread.
    EXPECT_EQ(3, token.use_count());
    manager.clearPendingFunctors();
    EXPECT_EQ(1, token.use_count()) << "destroyed at once";
    std::promise<void> later;
    std::future<void>  done = later.get_future();
    manager.execute([&] { later.set_value(); });
    ASSERT_EQ(0, manager.enable());
    ASSERT_TRUE(arrives(done)) << "functions queued afterwards still run";
    EXPECT_FALSE(ran);
}

// ---------------------------------------------------------------------------
// Failures and recovery of the control channel

// Breaks the read end of the control channel on the dispatcher (it then
// reads the end of the stream) and waits until the dispatcher has rebuilt
// the channel.
void breakControlChannel(Manager *manager)
{
    // Read before the channel is broken, so that a later difference can only come from the rebuild
    // caused here. The manager must be enabled, and the caller must not be the dispatcher.
    const int             before = manager->numControlChannelReinitializations();
    std::promise<void>    rebuilt;
    std::future<void>     done = rebuilt.get_future();
    std::function<void()> check = [&] {
        // The function cannot wait on the dispatcher, because the dispatcher does the rebuild. It
        // queues itself again and returns instead, giving the thread a chance to read the channel
        // and find the end of the stream.
        if (manager->numControlChannelReinitializations() == before) {
            manager->execute(check);   // after the next wait
            return;
        }
        rebuilt.set_value();
    };
    {
        // The inner scope destroys the gate before the wait below. With the gate still closed the
        // dispatcher could not reach the rebuild, and the wait would run out.
        DispatcherGate gate(manager, [&] {
            ::shutdown(manager->controlChannel()->readEnd(), SHUT_RD);
            manager->execute(check);
        });
    }
    ASSERT_TRUE(arrives(done));
}

TEST(TcpTimerEventManagerTest, ABrokenControlChannelIsRebuiltAndKeepsWorking)
{
    // Collects the texts of contract checks that fail during the test. An empty list means that
    // these rebuilds stayed within the limit.
    kyrs::ViolationRecorder recorder;
    Manager                 manager;
    ASSERT_EQ(0, manager.enable());
    SocketPair pair;
    for (int rebuild = 1; rebuild <= 2; ++rebuild) {
        breakControlChannel(&manager);
        EXPECT_EQ(rebuild, manager.numControlChannelReinitializations());

        std::promise<void> called;
        std::future<void>  done = called.get_future();
        // Registering from this thread and then receiving the callback uses the new channel both
        // ways: the request must arrive, and the sockets must still be watched. The callback
        // deregisters the socket, so each round begins with no event.
        ASSERT_EQ(0, manager.registerSocketEvent(pair.reader(), k_READ, [&] {
            pair.drain();
            manager.deregisterSocket(pair.reader());
            called.set_value();
        }));
        EXPECT_TRUE(manager.isRegistered(pair.reader(), k_READ));
        EXPECT_EQ(1, manager.numEvents());
        pair.send();
        ASSERT_TRUE(arrives(done)) << rebuild;
        EXPECT_EQ(0, manager.numEvents());
    }
    EXPECT_TRUE(recorder.texts().empty());
    EXPECT_EQ(0, manager.disable()) << "waits for the helper threads";
}

TEST(TcpTimerEventManagerTest, TheFourthRebuildFailsTheContractCheck)
{
    kyrs::ViolationRecorder recorder;
    Manager                 manager;
    ASSERT_EQ(0, manager.enable());
    for (int rebuild = 1; rebuild <= 3; ++rebuild) {
        breakControlChannel(&manager);
    }
    EXPECT_TRUE(recorder.texts().empty()) << "three rebuilds are allowed";
    breakControlChannel(&manager);
    // The check holds at 3 and fails at 4. The counter is raised before the check, so the failed
    // attempt is counted as well.
    EXPECT_EQ(4, manager.numControlChannelReinitializations());
    EXPECT_EQ(std::vector<std::string>(
                  {"d_numControlChannelReinitializations <= MAX_NUM_RETRIES"}),
              recorder.texts());

    // The handler returned: the channel was rebuilt all the same.
    EXPECT_FALSE(manager.isRegistered(0, k_READ));
    std::promise<void> ran;
    std::future<void>  done = ran.get_future();
    manager.execute([&] { ran.set_value(); });
    EXPECT_TRUE(arrives(done));
}

TEST(TcpTimerEventManagerTest, AFailedWakeupUndoesTheRequest)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    SocketPair pair;
    bool       ranLost = false;
    {
        // While the dispatcher is held, its wake-ups cannot be sent; when
        // released it finds the channel broken and rebuilds it.
        const int             before = 0;
        std::promise<void>    rebuilt;
        std::future<void>     done = rebuilt.get_future();
        std::function<void()> check = [&] {
            if (manager.numControlChannelReinitializations() == before) {
                manager.execute(check);
                return;
            }
            rebuilt.set_value();
        };
        // Shutting the write end during the hold makes each wake-up in this block fail. The read
        // end follows only when the gate opens, so the dispatcher does not deal with the broken
        // channel before the failures have been checked.
        DispatcherGate gate(
            &manager,
            [&] {
                ::shutdown(manager.controlChannel()->writeEnd(), SHUT_WR);
            },
            [&] {
                ::shutdown(manager.controlChannel()->readEnd(), SHUT_RD);
                manager.execute(check);
            });
        const ControlChannel *channel = manager.controlChannel();

        // The hold starts with a count of zero, and each failed request takes its own count back.
        // So each call below again finds zero, tries to send and meets the error itself; with a
        // count left over it would skip the send and report success.
        EXPECT_EQ(-1, manager.registerSocketEvent(pair.reader(), k_READ,
                                                  [] {}));
        EXPECT_FALSE(manager.isRegistered(pair.reader(), k_READ));
        EXPECT_EQ(-1, manager.numSocketEvents(pair.reader()));
        EXPECT_EQ(nullptr, manager.registerTimer(past(), [] {}))
            << "a new earliest timer that cannot wake the dispatcher";
        EXPECT_EQ(0, manager.numTimers()) << "is removed again";
        // execute returns no result, so the loss shows only in the flag: the function is removed
        // from the queue and must not run after the rebuild either.
        manager.execute([&] { ranLost = true; });
        EXPECT_EQ(0, channel->pendingWakeups()) << "every count undone";
        // Without a wake-up the dispatcher would not learn that it should stop, and joining it
        // would block. The manager stays enabled and can be disabled normally once the channel is
        // rebuilt.
        EXPECT_EQ(-1, manager.disable()) << "the stop cannot be delivered";
        EXPECT_TRUE(manager.isEnabled());

        // Opened by hand because the rebuild is awaited inside this scope; the destructor then
        // finds the gate open and only waits for the function to end.
        gate.open();
        ASSERT_TRUE(arrives(done));
    }
    EXPECT_EQ(1, manager.numControlChannelReinitializations());
    EXPECT_FALSE(ranLost) << "the function was taken back";
    EXPECT_EQ(0, manager.numEvents());
    EXPECT_EQ(0, manager.disable());
}

TEST(TcpTimerEventManagerTest, AHandleClosedWhileRegisteredDoesNotStopRequests)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    Handle closed;
    {
        SocketPair pair;
        closed = pair.reader();
        ASSERT_EQ(0, manager.registerSocketEvent(closed, k_READ, [] {}));
        // Waits until the dispatcher has carried out the registration. The pair closes at the end
        // of this block, and the handle has to be registered while it is still valid.
        ASSERT_TRUE(manager.isRegistered(closed, k_READ));
    }
    // Every wait now fails; the control channel is still read.
    std::promise<void> ran;
    std::future<void>  done = ran.get_future();
    manager.execute([&] { ran.set_value(); });
    EXPECT_TRUE(arrives(done));
    EXPECT_TRUE(manager.isRegistered(closed, k_READ));
    manager.deregisterSocket(closed);
    EXPECT_FALSE(manager.isRegistered(closed, k_READ));
    EXPECT_EQ(0, manager.numEvents());
    // An error caused by a registered socket must not be taken for a broken channel, or each
    // failing wait would use up one of the limited rebuilds.
    EXPECT_EQ(0, manager.numControlChannelReinitializations());
    EXPECT_EQ(0, manager.disable());
}

// ---------------------------------------------------------------------------
// Time metrics and many threads

TEST(TcpTimerEventManagerTest, TimeMetricsBookTheDispatcherAsWorkingBetweenWaits)
{
    for (bool collect : {true, false}) {
        Manager manager(collect);
        ASSERT_EQ(0, manager.enable());
        int category = -1;
        onDispatcher(&manager, [&] {
            // Has to be read on the dispatcher while it runs a function, since the category
            // changes when it goes back to waiting. With collection turned off it stays 0, and
            // after disable it is 0 in both cases.
            category = manager.timeMetrics()->currentCategory();
        });
        EXPECT_EQ(collect ? 1 : 0, category) << collect;
        ASSERT_EQ(0, manager.disable());
        EXPECT_EQ(0, manager.timeMetrics()->currentCategory()) << collect;
    }
}

// Threads queue functions in bursts and with pauses, so that the
// dispatcher is found both busy in a batch and asleep in its wait; now and
// then a function holds the dispatcher so that a long batch gathers; some
// functions queue another from the dispatcher.  Each runs once, and each
// thread's functions run in the order that thread queued them.
TEST(TcpTimerEventManagerTest, FunctionsFromManyThreadsRunOnceEachInTheirOrder)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    const int                     k_THREADS = 4;
    const int                     k_EACH    = 300;
    std::vector<std::vector<int>> ran(k_THREADS);   // touched on the dispatcher only
    std::vector<int>              followUps(k_THREADS, 0);
    // Each of the 4 * 300 = 1200 functions finishes once, and those with an even number queue a
    // follow-up that finishes too: 1200 * 3 / 2 = 1800.
    std::atomic<int>              left(k_THREADS * k_EACH * 3 / 2);
    std::atomic<bool>             offDispatcher(false);
    std::promise<void>            all;
    std::future<void>             done = all.get_future();
    auto finish = [&] {
        // fetch_sub returns the value before the subtraction, so 1 marks the very last call. Only
        // that one sets the promise, which must not be set twice.
        if (1 == left.fetch_sub(1)) {
            all.set_value();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed for each thread makes its choice of pauses repeatable; how the threads
            // interleave still varies.
            std::minstd_rand random(97 + t);
            for (int i = 0; i < k_EACH; ++i) {
                // `t` and `i` are copied because the loop moves on before the function runs. The
                // rest is captured by reference and lives until the test has seen the last
                // function finish.
                manager.execute([&, t, i] {
                    offDispatcher = offDispatcher || !manager.isDispatcherThread();
                    ran[t].push_back(i);
                    if (0 == t && 0 == i % 50) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    if (0 == i % 2) {
                        manager.execute([&, t] {
                            ++followUps[t];
                            finish();
                        });
                    }
                    finish();
                });
                switch (random() % 4) {
                  case 0:
                    std::this_thread::sleep_for(
                                std::chrono::microseconds(random() % 200));
                    break;
                  case 1:
                    std::this_thread::yield();
                    break;
                  default:
                    break;   // a burst
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(arrives(done));
    // The promise is set from inside the last function. Queuing one more and waiting for it lets
    // that one return first.
    onDispatcher(&manager, [] {});
    EXPECT_FALSE(offDispatcher);
    std::vector<int> expected(k_EACH);
    for (int i = 0; i < k_EACH; ++i) {
        expected[i] = i;
    }
    for (int t = 0; t < k_THREADS; ++t) {
        EXPECT_EQ(expected, ran[t]) << "thread " << t;
        // The even numbers from 0 to 298 are 150, half of 300.
        EXPECT_EQ(k_EACH / 2, followUps[t]) << "thread " << t;
    }
    EXPECT_EQ(0, left.load());
    EXPECT_EQ(0, manager.disable());
}

// A queued function's target: counts the copies made of it (a move is no
// copy), and when it runs records its number and counts down `left`.
class CountedTarget {
  public:
    // Each target keeps a plain pointer to this object, so it has to outlive every queued function
    // made from one.
    struct Shared {
        std::vector<std::vector<int>> ran;   // by poster; dispatcher only
        // Atomic because a poster makes copies on its own thread while the dispatcher may handle
        // targets of the same poster. The vector is sized once in the constructor, since atomics
        // can be neither copied nor moved to a larger one.
        std::vector<std::atomic<int>> copies;
        std::atomic<int>              left;
        std::promise<void>            allRan;

        Shared(int posters, int functions)
        : ran(posters), copies(posters), left(functions)
        {
        }
    };

    CountedTarget(Shared *shared, int poster, int number)
    : d_shared_p(shared), d_poster(poster), d_number(number)
    {
    }
    // Counts for the poster of the original, so that each poster's total can be compared with the
    // number of functions it passed by reference.
    CountedTarget(const CountedTarget &original)
    : d_shared_p(original.d_shared_p)
    , d_poster(original.d_poster)
    , d_number(original.d_number)
    {
        ++d_shared_p->copies[d_poster];
    }
    // Needed because declaring a copy constructor suppresses the implicit move. Without this line
    // each move would fall back to the copy above and be counted.
    CountedTarget(CountedTarget &&) = default;

    void operator()() const
    {
        d_shared_p->ran[d_poster].push_back(d_number);
        if (1 == d_shared_p->left.fetch_sub(1)) {
            d_shared_p->allRan.set_value();
        }
    }

  private:
    Shared *d_shared_p;
    int     d_poster;
    int     d_number;
};

// Posters that choose at random, function by function, between passing a
// function wrapper by reference (copied), handing one over (named, or made
// on the spot) and handing over a job made from the target itself (kept
// inside the job), some while the manager is disabled: every function runs
// once, in its poster's order whatever the mix, and only those passed by
// reference were copied (once each).
TEST(TcpTimerEventManagerTest, HandedOverFunctionsAreNeverCopiedAndKeepTheOrder)
{
    Manager manager;
    const int             k_POSTERS = 3;
    const int             k_EACH    = 500;
    CountedTarget::Shared shared(k_POSTERS, k_POSTERS * k_EACH);
    std::future<void>     allRan = shared.allRan.get_future();
    // Each poster writes only its own element, and the test reads them after the joins, so no lock
    // is needed.
    std::vector<int>      byReference(k_POSTERS, 0);
    std::atomic<int>      started(0);
    std::vector<std::thread> posters;
    for (int p = 0; p < k_POSTERS; ++p) {
        posters.emplace_back([&, p] {
            std::minstd_rand random(31 + p);
            for (int i = 0; i < k_EACH; ++i) {
                // With 500 functions each, this is reached at i = 100, after 100 were queued. The
                // test enables the manager only when all posters have got this far, so those first
                // functions are certain to wait in the queue.
                if (i == k_EACH / 5) {
                    ++started;   // the first fifth went to a disabled manager
                }
                switch (random() % 4) {
                  case 0: {
                    // The wrapper is built by moving the temporary target in, which counts
                    // nothing. As a named const object it can only be copied by execute, and that
                    // is the one copy expected for this branch.
                    const Manager::Callback function{CountedTarget(&shared, p, i)};
                    manager.execute(function);
                    ++byReference[p];
                  } break;
                  case 1: {
                    Manager::Callback function{CountedTarget(&shared, p, i)};
                    manager.execute(std::move(function));
                  } break;
                  case 2:
                    manager.execute(Manager::Callback(CountedTarget(&shared, p, i)));
                    break;
                  default: {
                    kyrmt::Job job(CountedTarget(&shared, p, i));
                    // Shows that the target is stored within the job and not in memory of its own,
                    // so this branch covers handing over a job whose target has to be moved with
                    // it.
                    EXPECT_TRUE(job.isInline());
                    manager.execute(std::move(job));
                  } break;
                }
                if (0 == random() % 8) {
                    std::this_thread::yield();
                }
            }
        });
    }
    while (started.load() < k_POSTERS) {
        std::this_thread::yield();
    }
    ASSERT_EQ(0, manager.enable());
    for (std::thread &poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(arrives(allRan));
    std::vector<int> expected(k_EACH);
    for (int i = 0; i < k_EACH; ++i) {
        expected[i] = i;
    }
    for (int p = 0; p < k_POSTERS; ++p) {
        EXPECT_EQ(expected, shared.ran[p]) << "poster " << p;
        EXPECT_EQ(byReference[p], shared.copies[p].load()) << "poster " << p;
        // With these two bounds each poster took the copying branch at least once and another
        // branch at least once. Otherwise equal numbers above would prove nothing about one of the
        // two cases.
        EXPECT_LT(0, byReference[p]);
        EXPECT_GT(k_EACH, byReference[p]);
    }
    EXPECT_EQ(0, manager.disable());
}

// Posters that pause at random around the idle dispatcher's look (some
// posts land while it looks, some as it stops, some while it waits in
// poll): every function runs once, in each poster's order, the timers a
// poster registers run, and no request is left counted.
TEST(TcpTimerEventManagerTest, PostsAroundTheIdleLookRunOnceEachInOrder)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    const int                     k_THREADS = 3;
    const int                     k_ROUNDS  = 150;
    std::vector<std::vector<int>> ran(k_THREADS);   // touched on the dispatcher only
    std::vector<int>              posted(k_THREADS, 0);
    std::atomic<int>              timersRegistered(0);
    std::atomic<int>              timersRun(0);
    std::vector<std::thread>      threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::minstd_rand random(311 + t);
            for (int round = 0; round < k_ROUNDS; ++round) {
                if (0 == random() % 8) {
                    ++timersRegistered;
                    manager.registerTimer(past(), [&] { ++timersRun; });
                }
                // A burst of 1 to 3 functions; the poster waits for its last.
                const int burst = 1 + static_cast<int>(random() % 3);
                // Shared with the queued functions because the poster may wake and end the round
                // while the dispatcher is still inside set_value. The function's own reference
                // keeps the promise alive until it is destroyed.
                auto      done  = std::make_shared<std::promise<void>>();
                std::future<void> last = done->get_future();
                for (int b = 0; b < burst; ++b) {
                    // Numbers run on across the rounds, so one sequence per poster checks the
                    // order over all bursts.
                    const int  i      = posted[t]++;
                    const bool isLast = b + 1 == burst;
                    manager.execute([&ran, t, i, isLast, done] {
                        ran[t].push_back(i);
                        if (isLast) {
                            done->set_value();
                        }
                    });
                }
                ASSERT_TRUE(arrives(last));
                // No pause (the look takes the next post), a short one, or
                // one past the look (the next post wakes poll).
                const int pause = static_cast<int>(random() % 80);
                // Values from 60 to 79 skip the sleep, a quarter of the cases; the others sleep
                // for 0 to 59 microseconds.
                if (pause < 60) {
                    std::this_thread::sleep_for(std::chrono::microseconds(pause));
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < k_THREADS; ++t) {
        std::vector<int> expected(static_cast<std::size_t>(posted[t]));
        for (int i = 0; i < posted[t]; ++i) {
            expected[static_cast<std::size_t>(i)] = i;
        }
        EXPECT_EQ(expected, ran[t]) << "thread " << t;
    }
    // The posters do not wait for their timers, so the last ones may still be due. This allows
    // about a second, 1000 steps of a millisecond, and ends as soon as all have run; the target no
    // longer changes after the joins.
    for (int i = 0; i < 1000 && timersRun.load() < timersRegistered.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(timersRegistered.load(), timersRun.load());
    EXPECT_EQ(0, manager.numTimers());
    // A count left over would keep the next request from sending its byte, and a dispatcher
    // waiting in poll would then sleep through it. The disable that follows needs such a wake-up.
    EXPECT_EQ(0, manager.controlChannel()->pendingWakeups());
    EXPECT_EQ(0, manager.disable()) << "the stop request still arrives";
}

// Posters queue functions back to back (most join a batch still queued)
// while the manager is disabled and enabled again and again: every
// function runs once, in its poster's order, on the dispatcher; those
// queued while disabled wait for the next enable, and the last batch runs
// without a further post.
TEST(TcpTimerEventManagerTest, FunctionsJoiningQueuedBatchesRunOnceInOrderAcrossDisables)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    const int                       k_THREADS = 3;
    const int                       k_EACH    = 4000;
    // Several dispatcher threads use this one after another. disable joins one before enable
    // starts the next, so their accesses do not overlap.
    std::vector<std::vector<int>>   ran(k_THREADS);   // touched on the dispatcher only
    std::atomic<int>                offDispatcher(0);
    std::atomic<int>                posting(k_THREADS);
    std::vector<std::promise<void>> lastRan(k_THREADS);
    std::vector<std::thread>        threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_EACH; ++i) {
                manager.execute([&, t, i] {
                    if (!manager.isDispatcherThread()) {
                        ++offDispatcher;
                    }
                    ran[t].push_back(i);
                    if (i + 1 == k_EACH) {
                        lastRan[t].set_value();
                    }
                });
                // A short pause after each run of 50 functions lets the dispatcher catch up at
                // times, so posts meet both a filled and an empty queue.
                if (i % 50 == 49) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            }
            --posting;
        });
    }
    // Each pass ends with the manager enabled, so functions still queued when the posters stop
    // find a dispatcher. The counter falls only after a poster's last post, which keeps the
    // switching going while functions arrive.
    while (posting.load() > 0) {
        ASSERT_EQ(0, manager.disable());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(0, manager.enable());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Each poster's last function runs without a later post to wake the
    // dispatcher for it.
    for (int t = 0; t < k_THREADS; ++t) {
        // The promise may have been set long before; a future taken afterwards is simply ready at
        // once.
        std::future<void> last = lastRan[t].get_future();
        ASSERT_TRUE(arrives(last)) << "thread " << t;
    }
    std::vector<int> expected(k_EACH);
    for (int i = 0; i < k_EACH; ++i) {
        expected[i] = i;
    }
    for (int t = 0; t < k_THREADS; ++t) {
        EXPECT_EQ(expected, ran[t]) << "thread " << t;
    }
    EXPECT_EQ(0, offDispatcher.load());

    // Disabled, a batch waits whole for the next dispatcher.
    ASSERT_EQ(0, manager.disable());
    // A plain int is enough: it is read here while no dispatcher runs, and later only after the
    // last function has set its promise.
    int waited = 0;
    for (int i = 0; i < 5; ++i) {
        manager.execute([&] { ++waited; });
    }
    // Gives a function that was wrongly run a moment to show before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(0, waited);
    std::promise<void> last;
    std::future<void>  lastOne = last.get_future();
    manager.execute([&] { last.set_value(); });
    ASSERT_EQ(0, manager.enable());
    ASSERT_TRUE(arrives(lastOne));
    EXPECT_EQ(5, waited);
    EXPECT_EQ(0, manager.controlChannel()->pendingWakeups());
    EXPECT_EQ(0, manager.disable());
}

// Functions queued one at a time, each just after the previous one ran
// (where the process may use several processors they meet the idle
// dispatcher's look, when it is still looking, and are taken without a
// wake-up byte), and one queued after a long pause (the dispatcher waits in
// poll by then) all run, and nothing stays counted.  Whether a given one
// met the look depends on timing, so it is not asserted here: the control
// channel's tests show a listening reader takes the count without a byte.
TEST(TcpTimerEventManagerTest, QuickAndLateRequestsToAnIdleDispatcherAllRun)
{
    Manager manager;
    ASSERT_EQ(0, manager.enable());
    // Returns the outcome instead of asserting, because an ASSERT in here would leave only the
    // lambda; the caller can then stop the test and name the round.
    auto roundTrip = [&] {
        std::promise<void> done;
        std::future<void>  ranIt = done.get_future();
        manager.execute([&] { done.set_value(); });
        return arrives(ranIt);
    };
    const ControlChannel *channel = manager.controlChannel();
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(roundTrip()) << i;
    }
    // 500 round trips send at most one byte each, and enabling may have sent one more. The number
    // is only an upper bound, as requests taken by the idle look need no read.
    EXPECT_GE(501, channel->numReads()) << "at most a byte a request";

    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // past the look
    ASSERT_TRUE(roundTrip()) << "a request to a dispatcher in poll";
    EXPECT_EQ(0, channel->pendingWakeups());
    EXPECT_EQ(0, manager.disable());
}

// Several threads register, query and deregister sockets and timers at
// once while callbacks fire; every registration is seen by its own thread
// and nothing is left at the end.
TEST(TcpTimerEventManagerTest, ManyThreadsUseTheManagerAtOnce)
{
    kyrma::TestAllocator ta;
    {
        Manager manager(&ta);
        ASSERT_EQ(0, manager.enable());
        const int                k_THREADS = 6;
        const int                k_ROUNDS  = 40;
        std::atomic<int>         timersRun(0);
        std::atomic<int>         functionsRun(0);
        std::atomic<int>         failures(0);
        // The threads first make their sockets and then start together, so that their requests
        // overlap from the first round.
        std::latch               start(k_THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&] {
                SocketPair pair;
                start.arrive_and_wait();
                for (int round = 0; round < k_ROUNDS; ++round) {
                    // The order matters: the queries are made only if the registration succeeded,
                    // and they must see it although other threads are changing the manager at the
                    // same time.
                    if (0 != manager.registerSocketEvent(pair.reader(),
                                                         k_READ, [] {}) ||
                        !manager.isRegistered(pair.reader(), k_READ) ||
                        1 != manager.numSocketEvents(pair.reader())) {
                        ++failures;
                    }
                    manager.deregisterSocket(pair.reader());
                    if (manager.isRegistered(pair.reader(), k_READ)) {
                        ++failures;
                    }
                    manager.registerTimer(past(), [&] { ++timersRun; });
                    // An hour away and removed at once; its callback counts as a failure, so a
                    // wrong timer run or a wrong one removed shows in the totals.
                    void *id = manager.registerTimer(
                                                timerDeadline(60 * 60 * 1000),
                                                [&] { ++failures; });
                    manager.deregisterTimer(id);
                    manager.execute([&] { ++functionsRun; });
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        onDispatcher(&manager, [] {});
        // Past timers registered before the last iteration have all run.
        std::promise<void> settled;
        std::future<void>  done = settled.get_future();
        // Timers run earliest first, and this one is made after all threads have been joined, so
        // its time lies behind theirs. When it runs, the others have run before it.
        manager.registerTimer(past(), [&] { settled.set_value(); });
        ASSERT_TRUE(arrives(done));
        EXPECT_EQ(0, failures.load());
        // 6 threads with 40 rounds each give 240 timers, and as many functions.
        EXPECT_EQ(k_THREADS * k_ROUNDS, timersRun.load());
        EXPECT_EQ(k_THREADS * k_ROUNDS, functionsRun.load());
        EXPECT_EQ(0, manager.numEvents());
        EXPECT_EQ(0, manager.disable());
    }
    // Checked after the manager's scope has ended, when its queues, timers and channel must have
    // given back all their memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
