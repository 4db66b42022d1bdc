/*
 * Exercises the socket functions against the real kernel over loopback connections, checking
 * returned status codes, raw errno values and the state of the handles afterwards. Two helpers
 * make rare failures repeatable: a replacement for the platform's connect that can slip in a
 * foreign connection, and a scoped limit on descriptor numbers that makes opening fail at a chosen
 * step. Leak checks compare the process's set of open descriptors before and after a call, so they
 * assume that nothing else opens or closes descriptors meanwhile. Expected values come from the
 * platform itself wherever the wrapper could otherwise confirm its own mistake.
 */
#include <kuqso_socketutil.h>

#include <kuqso_socketstatus.h>

#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

// An intruder for the socket-pair check: while armed, the next connect
// first connects a stranger to the same address, so that the listener's
// queue holds a connection that is not the pair's own client.  Otherwise
// it is the platform's connect.
namespace {
// One-shot switch: the test arms it, and the next connect clears it.
std::atomic<bool> s_intrudeOnNextConnect(false);
// The stranger's descriptor, or -1 when there is none. The connect below leaves it open, so the
// test that armed the switch has to close it.
int               s_intruder = -1;
}  // namespace

// With C linkage and the platform's own signature, this definition is found ahead of the C
// library's, so connects made inside the socket functions pass through it too.
extern "C" int connect(int fd, const struct sockaddr *address, socklen_t size)
{
    typedef int (*Connect)(int, const struct sockaddr *, socklen_t);
    // RTLD_NEXT asks for the definition that follows this one in the search order. Calling connect
    // by name here would recurse without end. The static keeps the lookup to one per process.
    static Connect real = reinterpret_cast<Connect>(
                                                ::dlsym(RTLD_NEXT, "connect"));
    // Testing and clearing in one atomic step lets exactly one connect be intruded on, even with
    // several threads connecting.
    if (s_intrudeOnNextConnect.exchange(false)) {
        s_intruder = ::socket(AF_INET, SOCK_STREAM, 0);
        real(s_intruder, address, size);
    }
    // The caller's own connect still goes ahead, so a failure of the pair has to come from
    // checking who was accepted, not from a failed connect.
    return real(fd, address, size);
}

namespace {

typedef kuqso_SocketUtil Util;
typedef Util::Handle     Handle;

// Reads the descriptor numbers from the process's entry in /proc, so it needs Linux and one free
// descriptor for the directory itself.
std::set<int> openDescriptors()
{
    std::set<int> result;
    DIR          *dir = ::opendir("/proc/self/fd");
    // The open directory lists its own descriptor, which is gone once the function returns.
    // Leaving it in would put a closed number in the result.
    const int     own = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        // Skips "." and "..", which atoi would turn into 0 and so report standard input as open.
        if (entry->d_name[0] != '.') {
            const int fd = std::atoi(entry->d_name);
            if (fd != own) {
                result.insert(fd);
            }
        }
    }
    ::closedir(dir);
    return result;
}

// The address goes in network byte order. Port 0 lets bind pick a free port, which the tests then
// read back with `localAddress`.
kuqso_IPv4Address loopbackAddress(int port = 0)
{
    return kuqso_IPv4Address(htonl(INADDR_LOOPBACK), port);
}

// Gives an absolute time on the realtime clock, as the waits expect; a negative argument gives a
// deadline that has already passed.
kyrs::TimeInterval deadlineAfter(int milliseconds)
{
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline.addMilliseconds(milliseconds);
    return deadline;
}

TEST(SocketUtilTest, ClassifiesPlatformErrorsIntoStatusCodes)
{
    struct Case {
        int code;
        int status;
    };
    // EAGAIN and EWOULDBLOCK are the same number on Linux; both are listed so that the table also
    // holds where they differ. The last rows pin the fallback, including a number that no case
    // names.
    const Case cases[] = {
        {0, 0},
        {EINTR, kuqso_SocketStatus::INTERRUPTED},
        {EAGAIN, kuqso_SocketStatus::WOULD_BLOCK},
        {EWOULDBLOCK, kuqso_SocketStatus::WOULD_BLOCK},
        {EINPROGRESS, kuqso_SocketStatus::WOULD_BLOCK},
        {ENETDOWN, kuqso_SocketStatus::CONNECTION_DEAD},
        {ENETUNREACH, kuqso_SocketStatus::CONNECTION_DEAD},
        {ENETRESET, kuqso_SocketStatus::CONNECTION_DEAD},
        {ECONNABORTED, kuqso_SocketStatus::CONNECTION_DEAD},
        {ECONNRESET, kuqso_SocketStatus::CONNECTION_DEAD},
        {ENOTCONN, kuqso_SocketStatus::CONNECTION_DEAD},
        {ETIMEDOUT, kuqso_SocketStatus::CONNECTION_DEAD},
        {ECONNREFUSED, kuqso_SocketStatus::CONNECTION_DEAD},
        {EHOSTDOWN, kuqso_SocketStatus::CONNECTION_DEAD},
        {EHOSTUNREACH, kuqso_SocketStatus::CONNECTION_DEAD},
        {EPIPE, kuqso_SocketStatus::CONNECTION_DEAD},
        {EACCES, kuqso_SocketStatus::NO_RESOURCES},
        {EMFILE, kuqso_SocketStatus::NO_RESOURCES},
        {ENFILE, kuqso_SocketStatus::NO_RESOURCES},
        {ENOTSOCK, kuqso_SocketStatus::NO_RESOURCES},
        {EMSGSIZE, kuqso_SocketStatus::NO_RESOURCES},
        {EADDRINUSE, kuqso_SocketStatus::NO_RESOURCES},
        {EADDRNOTAVAIL, kuqso_SocketStatus::NO_RESOURCES},
        {EISCONN, kuqso_SocketStatus::NO_RESOURCES},
        {ELOOP, kuqso_SocketStatus::NO_RESOURCES},
        {ESTALE, kuqso_SocketStatus::NO_RESOURCES},
        {ENOBUFS, kuqso_SocketStatus::UNCLASSIFIED},
        {EBADF, kuqso_SocketStatus::UNCLASSIFIED},
        {EINVAL, kuqso_SocketStatus::UNCLASSIFIED},
        {EALREADY, kuqso_SocketStatus::UNCLASSIFIED},
        {ESHUTDOWN, kuqso_SocketStatus::UNCLASSIFIED},
        {12345, kuqso_SocketStatus::UNCLASSIFIED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, Util::classify(c.code)) << "errno " << c.code;
    }
    EXPECT_EQ(0, Util::startup());
    EXPECT_EQ(0, Util::cleanup());
}

TEST(SocketUtilTest, SocketPairIsConnectedBothWaysAndLeavesNothingOpen)
{
    const std::set<int> before = openDescriptors();
    Handle              pair[2];
    ASSERT_EQ(0, Util::socketPair(pair));

    // Comparing whole sets, not just counts, shows that the two handles are the only new
    // descriptors.
    std::set<int> expected = before;
    expected.insert(pair[0]);
    expected.insert(pair[1]);
    EXPECT_EQ(expected, openDescriptors()) << "the listener was closed";

    kuqso_IPv4Address clientLocal, serverPeer, serverLocal, clientPeer;
    ASSERT_EQ(0, Util::localAddress(&clientLocal, pair[0]));
    ASSERT_EQ(0, Util::peerAddress(&serverPeer, pair[1]));
    ASSERT_EQ(0, Util::localAddress(&serverLocal, pair[1]));
    ASSERT_EQ(0, Util::peerAddress(&clientPeer, pair[0]));
    // Each end's local address must be the other end's peer address. This proves that the two are
    // joined to each other and also fixes which index is the client.
    EXPECT_EQ(clientLocal, serverPeer) << "[0] is the client, [1] accepted";
    EXPECT_EQ(serverLocal, clientPeer);
    EXPECT_EQ(loopbackAddress().ipAddress(), clientLocal.ipAddress());

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(::fcntl(pair[i], F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(::fcntl(pair[i], F_GETFL) & O_NONBLOCK);
    }

    char byte = 0;
    ASSERT_EQ(3, Util::write(pair[0], "abc", 3));
    char buffer[8];
    // The buffer has room for 8 bytes, so a result of 3 shows that a read returns what has arrived
    // and does not wait to fill the buffer.
    ASSERT_EQ(3, Util::read(pair[1], buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp("abc", buffer, 3));
    ASSERT_EQ(1, Util::write(pair[1], "z", 1));
    ASSERT_EQ(1, Util::read(pair[0], &byte, 1));
    EXPECT_EQ('z', byte);

    EXPECT_EQ(0, Util::close(pair[0]));
    EXPECT_EQ(0, Util::close(pair[1]));
    EXPECT_EQ(before, openDescriptors());
}

TEST(SocketUtilTest, SocketPairRefusesAConnectionFromAStranger)
{
    const std::set<int> before = openDescriptors();
    // Preset to -1 so that the checks below can tell that no handle was stored on failure.
    Handle              pair[2] = {-1, -1};
    // Must come right before the call: any other connect would use up the switch. The stranger
    // then heads the listener's queue, is accepted first, and its address differs from the
    // client's.
    s_intrudeOnNextConnect      = true;
    EXPECT_EQ(-1, Util::socketPair(pair));
    // Shows that the replacement connect really ran; without it the test could pass for another
    // reason.
    EXPECT_FALSE(s_intrudeOnNextConnect);
    ASSERT_GE(s_intruder, 0);
    EXPECT_EQ(-1, pair[0]);
    EXPECT_EQ(-1, pair[1]);

    // Only the stranger's own socket is left: client, accepted socket and
    // listener are all closed.
    std::set<int> expected = before;
    expected.insert(s_intruder);
    EXPECT_EQ(expected, openDescriptors());
    ::close(s_intruder);
    s_intruder = -1;
}

// Lowers the descriptor limit so that only the `n` lowest free descriptor
// numbers can be used, for the length of a scope.
class DescriptorLimit {
  public:
    // With descriptors 0, 1, 2 and 5 open and n = 2, the free numbers are 3, 4, 6 and so on. The
    // search stops at 6, and a limit of 6 leaves 3 and 4 usable.
    explicit DescriptorLimit(int n)
    {
        ::getrlimit(RLIMIT_NOFILE, &d_saved);
        // The limit is the (n+1)-th free number: the free numbers below it
        // are the n usable ones.
        const std::set<int> used = openDescriptors();
        int                 fd   = 0;
        for (int free = 0;; ++fd) {
            // `free` counts unused numbers only, because the && skips the increment for a number
            // in use.
            if (!used.count(fd) && free++ == n) {
                break;
            }
        }
        rlimit limit = d_saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges. Descriptors already open above the limit stay open.
        limit.rlim_cur = static_cast<rlim_t>(fd);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &d_saved); }

  private:
    // The limits found on entry, put back when the scope ends.
    rlimit d_saved;
};

TEST(SocketUtilTest, SocketPairClosesWhatItOpenedWhenAStepFails)
{
    // 0: the listener cannot open; 1: the client cannot open; 2: the
    // accepted socket cannot be made.
    for (int available = 0; available < 3; ++available) {
        const std::set<int> before = openDescriptors();
        Handle              pair[2] = {-1, -1};
        int                 error   = 0;
        int                 rc;
        {
            // The inner scope restores the limit before `openDescriptors` runs again, since that
            // function needs a descriptor of its own.
            DescriptorLimit limit(available);
            rc = Util::socketPair(pair, &error);
        }
        // The failing step differs with each round but the platform error does not: EMFILE,
        // classified as NO_RESOURCES.
        EXPECT_EQ(kuqso_SocketStatus::NO_RESOURCES, rc) << available;
        EXPECT_EQ(EMFILE, error) << available;
        EXPECT_EQ(before, openDescriptors()) << available;
    }
}

TEST(SocketUtilTest, AcceptedHandlesTakeTheListenersBlockingMode)
{
    // The loop values 0 and 1 are BLOCKING and NON_BLOCKING.
    for (int mode = 0; mode < 2; ++mode) {
        Handle listener, client, accepted;
        ASSERT_EQ(0, Util::open(&listener));
        ASSERT_EQ(0, Util::bind(listener, loopbackAddress()));
        kuqso_IPv4Address address;
        ASSERT_EQ(0, Util::localAddress(&address, listener));
        ASSERT_NE(0, address.portNumber());
        ASSERT_EQ(0, Util::listen(listener, 4));
        ASSERT_EQ(0, Util::setBlockingMode(listener, mode));

        ASSERT_EQ(0, Util::open(&client));
        // This returns before anyone accepts, because the kernel completes the handshake for a
        // connection that fits in the listener's backlog.
        ASSERT_EQ(0, Util::connect(client, address));
        // Ensures that the connection is queued; otherwise the accept in the non-blocking round
        // could find nothing.
        ASSERT_EQ(0, Util::waitForIo(listener, Util::READABLE));
        kuqso_IPv4Address peer, clientLocal;
        ASSERT_EQ(0, Util::accept(&accepted, &peer, listener));
        ASSERT_EQ(0, Util::localAddress(&clientLocal, client));
        EXPECT_EQ(clientLocal, peer);
        EXPECT_EQ(mode == Util::NON_BLOCKING,
                  0 != (::fcntl(accepted, F_GETFL) & O_NONBLOCK))
            << "mode " << mode;
        EXPECT_TRUE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC);

        // Tried in non-blocking mode only: with the queue empty, a blocking accept would never
        // return.
        if (mode == Util::NON_BLOCKING) {
            Handle none;
            int    error = 0;
            EXPECT_EQ(kuqso_SocketStatus::WOULD_BLOCK,
                      Util::accept(&none, listener, &error));
            EXPECT_EQ(EAGAIN, error);
        }
        Util::close(accepted);
        Util::close(client);
        Util::close(listener);
    }
}

TEST(SocketUtilTest, WritingToAResetPeerReportsADeadConnectionNotASignal)
{
    Handle pair[2];
    ASSERT_EQ(0, Util::socketPair(pair));
    ::linger abort = {1, 0};   // close with a reset
    ASSERT_EQ(0, ::setsockopt(pair[1], SOL_SOCKET, SO_LINGER, &abort,
                              sizeof abort));
    Util::close(pair[1]);

    char buffer[4096] = {};
    int  rc           = 0;
    // The first writes may succeed before the reset is noticed, so it keeps trying, up to 100
    // times, until a negative status comes back.
    for (int i = 0; i < 100 && rc >= 0; ++i) {
        rc = Util::write(pair[0], buffer, sizeof buffer);
    }
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD, rc);

    const kuqso_ConstIoBuffer pieces[1] = {{buffer, 10}};
    // The connection is already known to be dead, so this gather write would raise SIGPIPE and end
    // the test process if the signal were not suppressed.
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              Util::writev(pair[0], pieces, 1));
    Util::close(pair[0]);
}

TEST(SocketUtilTest, ScatterGatherMovesBytesInDescriptorOrder)
{
    Handle pair[2];
    ASSERT_EQ(0, Util::socketPair(pair));
    // The empty middle piece must neither end the transfer nor count: 2 + 0 + 4 = 6.
    const kuqso_ConstIoBuffer out[3] = {{"ab", 2}, {"", 0}, {"cdef", 4}};
    EXPECT_EQ(6, Util::writev(pair[0], out, 3));
    char           mutableOut[] = "gh";
    kuqso_IoBuffer writable[1];
    writable[0].setBuffer(mutableOut, 2);
    EXPECT_EQ(2, Util::writev(pair[0], writable, 1));

    char           first[3], second[5];
    // The 3 and 5 byte split differs from the 2, 4 and 2 bytes sent, so a piece may straddle two
    // buffers.
    kuqso_IoBuffer in[2] = {{first, 3}, {second, 5}};
    int            total = 0;
    // A stream may deliver the 8 bytes in several parts, so the buffers are moved on after each
    // partial read. After 2 bytes, in[0] covers the last byte of `first` and in[1] still all of
    // `second`. After 6, in[0] covers the last 2 bytes of `second` and in[1] is empty.
    while (total < 8) {
        const int rc = Util::readv(pair[1], in, 2);
        ASSERT_GT(rc, 0);
        total += rc;
        ASSERT_LE(total, 8);
        if (total < 8) {   // rest arrives later: read it at its offset
            if (total < 3) {
                in[0].setBuffer(first + total, 3 - total);
            }
            else {
                in[0].setBuffer(second + total - 3, 8 - total);
                in[1].setBuffer(second, 0);
            }
        }
    }
    EXPECT_EQ(0, std::memcmp("abc", first, 3));
    EXPECT_EQ(0, std::memcmp("defgh", second, 5));

    const kuqso_ConstIoBuffer empty[1] = {{"", 0}};
    EXPECT_EQ(0, Util::writev(pair[0], empty, 1))
        << "nothing sent: the platform reports no error";
    Util::close(pair[0]);
    Util::close(pair[1]);
}

TEST(SocketUtilTest, TimeoutOptionsTakeMilliseconds)
{
    Handle handle;
    ASSERT_EQ(0, Util::open(&handle));
    int value = -1;
    ASSERT_EQ(0, Util::setOption(handle, SOL_SOCKET, SO_RCVTIMEO, 1500));
    ASSERT_EQ(0, Util::option(&value, handle, SOL_SOCKET, SO_RCVTIMEO));
    EXPECT_EQ(1500, value);
    timeval platform = {};
    socklen_t length = sizeof platform;
    // Asks the platform directly: two conversion errors that cancel each other out would pass the
    // round trip above. 1500 ms must be stored as 1 s and 500000 microseconds.
    ASSERT_EQ(0, ::getsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &platform,
                              &length));
    EXPECT_EQ(1, platform.tv_sec);
    EXPECT_EQ(500000, platform.tv_usec);

    // The platform keeps timeouts in clock ticks: a few ms either way.
    ASSERT_EQ(0, Util::setOption(handle, SOL_SOCKET, SO_SNDTIMEO, 250));
    ASSERT_EQ(0, Util::option(&value, handle, SOL_SOCKET, SO_SNDTIMEO));
    EXPECT_NEAR(250, value, 10);
    ASSERT_EQ(0, Util::setOption(handle, SOL_SOCKET, SO_SNDTIMEO, 0));
    ASSERT_EQ(0, Util::option(&value, handle, SOL_SOCKET, SO_SNDTIMEO));
    EXPECT_EQ(0, value);

    ASSERT_EQ(0, Util::setOption(handle, SOL_SOCKET, SO_KEEPALIVE, 1));
    ASSERT_EQ(0, Util::option(&value, handle, SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(1, value);
    EXPECT_EQ(-1, Util::setOption(-1, SOL_SOCKET, SO_KEEPALIVE, 1));
    EXPECT_EQ(-1, Util::option(&value, -1, SOL_SOCKET, SO_KEEPALIVE));
    Util::close(handle);
}

TEST(SocketUtilTest, RemainingTimeRoundsMicrosecondsUpAndNeverGoesNegative)
{
    long long seconds = -1, microseconds = -1;
    // The outputs start at -1, so the zeros below must have been written by the call.
    Util::remainingTime(&seconds, &microseconds, deadlineAfter(-5000));
    EXPECT_EQ(0, seconds);
    EXPECT_EQ(0, microseconds);

    // What is left lies between 3 s less the time this thread took to ask
    // (it may be held up for any time) and 3 s.
    const kyrs::TimeInterval asked = kyrs::SystemTime::nowRealtimeClock();
    kyrs::TimeInterval       soon  = asked;
    soon.addMilliseconds(3000);
    Util::remainingTime(&seconds, &microseconds, soon);
    const kyrs::TimeInterval took =
                             kyrs::SystemTime::nowRealtimeClock() - asked;
    const long long leftUs = seconds * 1000000 + microseconds;
    EXPECT_LE(leftUs, 3000000) << seconds << " s " << microseconds;
    // The time left is read before `took` is measured, so at most `took` has gone by. The extra 1
    // makes up for the division cutting off part of a microsecond: 2500 ns gives 2, and 2 + 1
    // covers it.
    EXPECT_GE(leftUs, 3000000 - (took.seconds() * 1000000
                                 + took.nanoseconds() / 1000 + 1))
        << seconds << " s " << microseconds;
    EXPECT_GE(microseconds, 0);
    // Allows exactly 1000000, because rounding up can reach a full second: 999999500 ns becomes
    // 1000000 microseconds.
    EXPECT_LT(microseconds, 1000001);

    // The deadline 1 ns after now: at most a microsecond is left, rounded
    // up from any positive nanoseconds.
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline.addInterval(0, 1001);
    // 1001 ns would round up to 2 microseconds if no time had passed. Usually the clock has moved
    // on and less or nothing is left, so only an upper limit can be checked.
    Util::remainingTime(&seconds, &microseconds, deadline);
    EXPECT_EQ(0, seconds);
    EXPECT_LE(microseconds, 2);
}

TEST(SocketUtilTest, WaitsReportReadinessKindsAndDeadlines)
{
    Handle pair[2];
    ASSERT_EQ(0, Util::socketPair(pair));

    // Only writable.
    EXPECT_EQ(1, Util::waitForIo(pair[0], Util::WRITABLE));
    EXPECT_EQ(1, Util::waitForIo(pair[0], Util::READABLE_OR_WRITABLE));
    // Reused below wherever a wait should only poll, so that a wrong answer fails the test instead
    // of hanging it.
    const kyrs::TimeInterval passed = deadlineAfter(-1000);
    EXPECT_EQ(kuqso_SocketStatus::TIMED_OUT,
              Util::waitForIo(pair[0], Util::READABLE, &passed))
        << "a passed deadline polls once";
    const kyrs::TimeInterval soon = deadlineAfter(20);
    EXPECT_EQ(kuqso_SocketStatus::TIMED_OUT,
              Util::waitForIo(pair[0], Util::READABLE, &soon));
    EXPECT_FALSE(kyrs::SystemTime::nowRealtimeClock() < soon)
        << "the wait did not end early";

    // Readable and writable.
    ASSERT_EQ(1, Util::write(pair[1], "x", 1));
    // Waits without a deadline until the byte has arrived, which makes the combined check on the
    // next line certain to see it.
    EXPECT_EQ(0, Util::waitForIo(pair[0], Util::READABLE));
    EXPECT_EQ(2, Util::waitForIo(pair[0], Util::READABLE_OR_WRITABLE));
    // Readiness wins over a deadline that has passed.
    EXPECT_EQ(0, Util::waitForIo(pair[0], Util::READABLE, &passed));

    // Only readable: fill the send buffer of pair[0] until it would block.
    ASSERT_EQ(0, Util::setBlockingMode(pair[0], Util::NON_BLOCKING));
    static char block[65536];
    // Nothing reads from pair[1], so the buffers fill up and the write returns a negative status.
    // In blocking mode it would hang here. The unread "x" keeps pair[0] readable.
    while (Util::write(pair[0], block, sizeof block) > 0) {
    }
    EXPECT_EQ(0, Util::waitForIo(pair[0], Util::READABLE_OR_WRITABLE,
                                 &passed));
    EXPECT_EQ(kuqso_SocketStatus::TIMED_OUT,
              Util::waitForIo(pair[0], Util::WRITABLE, &passed));

    // The values just outside the enumeration at both ends are refused without waiting.
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED, Util::waitForIo(pair[0], 3));
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED, Util::waitForIo(pair[0], -1));
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED,
              Util::waitForIo(-1, Util::READABLE, &passed));

    // A descriptor number beyond any select set size is waited on safely.
    const int high = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 1500);
    // The duplicate takes the lowest free number from 1500 up, so the process's descriptor limit
    // has to be above that.
    ASSERT_GE(high, 1500);
    EXPECT_EQ(1, Util::waitForIo(high, Util::WRITABLE, &passed));
    Util::close(high);

    Util::close(pair[0]);
    Util::close(pair[1]);
}

TEST(SocketUtilTest, ConnectFailuresAndCompletionAreReported)
{
    // A port with nothing listening: bind one, then close it.
    Handle probe;
    ASSERT_EQ(0, Util::open(&probe));
    ASSERT_EQ(0, Util::bind(probe, loopbackAddress()));
    kuqso_IPv4Address unused;
    // Keeps the port number that bind chose, for use after the probe is closed.
    ASSERT_EQ(0, Util::localAddress(&unused, probe));
    Util::close(probe);

    Handle client;
    ASSERT_EQ(0, Util::open(&client));
    int error = 0;
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              Util::connect(client, unused, &error));
    EXPECT_EQ(ECONNREFUSED, error);
    Util::close(client);

    // A non-blocking connect completes (or is under way) and the wait
    // reports it.
    Handle listener;
    ASSERT_EQ(0, Util::open(&listener));
    ASSERT_EQ(0, Util::bind(listener, loopbackAddress()));
    kuqso_IPv4Address address;
    ASSERT_EQ(0, Util::localAddress(&address, listener));
    ASSERT_EQ(0, Util::listen(listener, 1));
    ASSERT_EQ(0, Util::open(&client));
    ASSERT_EQ(0, Util::setBlockingMode(client, Util::NON_BLOCKING));
    const int rc = Util::connect(client, address);
    // A loopback connect may finish at once or still be under way; both are correct.
    EXPECT_TRUE(0 == rc || kuqso_SocketStatus::WOULD_BLOCK == rc) << rc;
    EXPECT_EQ(0, Util::waitForConnect(client, deadlineAfter(5000)));
    kuqso_IPv4Address peer;
    // Only a connected socket has a peer, so this confirms the success that the wait reported.
    EXPECT_EQ(0, Util::peerAddress(&peer, client));
    EXPECT_EQ(address, peer);
    Util::close(client);
    Util::close(listener);

    // A bad handle is reported as such even though the deadline has passed too.
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED,
              Util::waitForConnect(-1, deadlineAfter(-1)));
}

TEST(SocketUtilTest, ShutdownOfTheSendSideEndsThePeersStream)
{
    Handle pair[2];
    ASSERT_EQ(0, Util::socketPair(pair));
    EXPECT_EQ(0, Util::shutdown(pair[0], 1));
    char buffer[4];
    // At this level the end of the stream is a plain 0, not a status code.
    EXPECT_EQ(0, Util::read(pair[1], buffer, sizeof buffer));
    // The write fails with EPIPE because this end closed its own sending side; the peer is still
    // open.
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              Util::write(pair[0], "x", 1));
    int error = 0;
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED,
              Util::shutdown(-1, 2, &error));
    EXPECT_EQ(EBADF, error);
    Util::close(pair[0]);
    Util::close(pair[1]);
    // The number is no longer open, so closing it again fails. This relies on nothing having been
    // opened since, which could have taken over the same number.
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED, Util::close(pair[0]));
}

TEST(SocketUtilTest, PeerAddressOfAnUnconnectedSocketIsAClassifiedError)
{
    Handle handle;
    ASSERT_EQ(0, Util::open(&handle));
    // Port 77 is a marker that lets the test see whether a failed call overwrote the result.
    kuqso_IPv4Address peer(loopbackAddress(77));
    int               error = 0;
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              Util::peerAddress(&peer, handle, &error));
    EXPECT_EQ(ENOTCONN, error) << "the platform error is handed out";
    EXPECT_EQ(loopbackAddress(77), peer) << "nothing stored on failure";
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              Util::peerAddress(&peer, handle)) << "the error out is optional";
    Util::close(handle);
}

}  // namespace
