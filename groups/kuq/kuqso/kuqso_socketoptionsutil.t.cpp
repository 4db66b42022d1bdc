/*
 * Tests the applying of socket options by defining its own setsockopt, which takes the place of
 * the platform's for calls made in this program. The fixture opens a real socket for each test,
 * and `apply` switches recording on just around the call under test. The tests of order and of
 * stopping keep the calls from the platform; the test of real effects lets them through and reads
 * the options back. The recorder's state is global, so `SetUp` clears the logs and resets the
 * switches before each test.
 */
#include <kuqso_socketoptionsutil.h>

#include <kuqso_socketoptions.h>
#include <kuqso_socketutil.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

// A recorder of option calls: while armed, every setsockopt is recorded
// with its level, name and value; the call numbered `s_failAt` fails with
// EINVAL, and without `s_passThrough` the others succeed without reaching
// the platform.
namespace {
bool                             s_recording   = false;
bool                             s_passThrough = true;
// Counted from 0; -1 matches no call, so nothing is made to fail.
int                              s_failAt      = -1;
std::vector<std::pair<int, int>> s_calls;        // level, option
// Raw bytes of each value, at the same index as its entry in `s_calls`.
std::vector<std::vector<char>>   s_values;
}  // namespace

extern "C" int setsockopt(int fd, int level, int option, const void *value,
                          socklen_t size)
{
    typedef int (*SetSockOpt)(int, int, int, const void *, socklen_t);
    // RTLD_NEXT looks past this definition to the next one, the C library's; a plain call by name
    // here would recurse. The static keeps the address after the first call.
    static SetSockOpt real = reinterpret_cast<SetSockOpt>(
                                           ::dlsym(RTLD_NEXT, "setsockopt"));
    if (s_recording) {
        s_calls.emplace_back(level, option);
        const char *bytes = static_cast<const char *>(value);
        s_values.emplace_back(bytes, bytes + size);
        // The call is already logged at this point, so its index is the size less one, and a
        // failing call still appears in `s_calls`.
        if (static_cast<int>(s_calls.size()) - 1 == s_failAt) {
            errno = EINVAL;
            return -1;
        }
        if (!s_passThrough) {
            return 0;
        }
    }
    return real(fd, level, option, value, size);
}

namespace {

typedef kuqso_SocketUtil::Handle Handle;

// Gives each test an open TCP socket and a cleared recorder. A test that wants calls held back
// sets `s_passThrough` to false itself, after `SetUp` has run.
class SocketOptionsUtilTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, kuqso_SocketUtil::open(&d_handle));
        s_calls.clear();
        s_values.clear();
        s_failAt      = -1;
        s_passThrough = true;
    }
    void TearDown() override
    {
        s_recording = false;
        kuqso_SocketUtil::close(d_handle);
    }

    int apply(const kuqso_SocketOptions &options)
    {
        s_recording  = true;
        const int rc = kuqso_SocketOptionsUtil::setSocketOptions(d_handle,
                                                                 options);
        s_recording  = false;
        return rc;
    }

    int intOption(int level, int option)
    {
        // Starts from -1 so that a failed read cannot pass for an option that is off. Timeouts
        // come back in milliseconds, as `kuqso_SocketUtil::option` converts them.
        int value = -1;
        EXPECT_EQ(0, kuqso_SocketUtil::option(&value, d_handle, level,
                                              option));
        return value;
    }

    static kuqso_SocketOptions everything()
    {
        kuqso_SocketOptions options;
        // 0x10005 has a bit above the low 16, so the recorded linger time shows whether the cut to
        // 5 took place.
        options.setLinger(kuqso_LingerOptions(0x10005, true));
        options.setSendBufferSize(65536);
        options.setReceiveBufferSize(32768);
        options.setSendLowWatermark(1);
        options.setReceiveLowWatermark(1);
        options.setSendTimeout(2000);
        options.setReceiveTimeout(1000);
        options.setDebug(false);
        options.setBroadcast(false);
        options.setReuseAddress(true);
        options.setKeepAlive(true);
        options.setDontRoute(false);
        options.setOutOfBandInline(true);
        options.setTcpNoDelay(true);
        return options;
    }

    Handle d_handle;
};

// The expected order of the calls, and the key to the indexes used on `s_values` below: 5 is
// linger, 7 the send buffer, 11 the send timeout, 13 TCP_NODELAY.
const std::vector<std::pair<int, int>> k_ORDER = {
    {SOL_SOCKET, SO_DEBUG},     {SOL_SOCKET, SO_BROADCAST},
    {SOL_SOCKET, SO_REUSEADDR}, {SOL_SOCKET, SO_KEEPALIVE},
    {SOL_SOCKET, SO_DONTROUTE}, {SOL_SOCKET, SO_LINGER},
    {SOL_SOCKET, SO_OOBINLINE}, {SOL_SOCKET, SO_SNDBUF},
    {SOL_SOCKET, SO_RCVBUF},    {SOL_SOCKET, SO_SNDLOWAT},
    {SOL_SOCKET, SO_RCVLOWAT},  {SOL_SOCKET, SO_SNDTIMEO},
    {SOL_SOCKET, SO_RCVTIMEO},  {IPPROTO_TCP, TCP_NODELAY},
};

TEST_F(SocketOptionsUtilTest, AppliesEverySetValueInTheFixedOrder)
{
    // Let every call succeed without the platform's own restrictions
    // (SO_SNDLOWAT cannot be set here, SO_DEBUG needs privileges): only
    // what is passed is checked.
    const kuqso_SocketOptions options = everything();
    s_passThrough = false;
    EXPECT_EQ(0, apply(options));
    ASSERT_EQ(k_ORDER, s_calls);

    auto asInt = [](const std::vector<char> &bytes) {
        int value = -1;
        EXPECT_EQ(sizeof value, bytes.size());
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
    EXPECT_EQ(0, asInt(s_values[0]));          // debug false
    EXPECT_EQ(1, asInt(s_values[2]));          // reuseAddress true
    ::linger linger;
    ASSERT_EQ(sizeof linger, s_values[5].size());
    std::memcpy(&linger, s_values[5].data(), sizeof linger);
    EXPECT_EQ(1, linger.l_onoff);
    EXPECT_EQ(5, linger.l_linger) << "the low 16 bits of the timeout";
    EXPECT_EQ(65536, asInt(s_values[7]));
    timeval timeout;
    ASSERT_EQ(sizeof timeout, s_values[11].size());
    std::memcpy(&timeout, s_values[11].data(), sizeof timeout);
    // The 2000 ms set in `everything` arrive as 2 s and 0 us.
    EXPECT_EQ(2, timeout.tv_sec);
    EXPECT_EQ(0, timeout.tv_usec);
    EXPECT_EQ(1, asInt(s_values[13]));         // tcpNoDelay true
}

TEST_F(SocketOptionsUtilTest, StopsAtTheFirstFailure)
{
    const kuqso_SocketOptions options = everything();
    s_passThrough = false;
    // Fails each of the fourteen calls in turn. With failAt 2, calls 0 to 2 are logged (debug,
    // broadcast, reuseAddress), which is why the expected range ends at failAt + 1.
    for (int failAt = 0; failAt < static_cast<int>(k_ORDER.size());
         ++failAt) {
        s_calls.clear();
        s_values.clear();
        s_failAt = failAt;
        EXPECT_EQ(-1, apply(options)) << failAt;
        const std::vector<std::pair<int, int>> expected(
                                     k_ORDER.begin(),
                                     k_ORDER.begin() + failAt + 1);
        EXPECT_EQ(expected, s_calls)
            << "nothing after call " << failAt;
    }
}

TEST_F(SocketOptionsUtilTest, SkipsUnsetValuesAndChangesTheSocket)
{
    kuqso_SocketOptions options;
    // An empty set makes no call at all, so the log needs no clearing before the next `apply`.
    EXPECT_EQ(0, apply(options));
    EXPECT_TRUE(s_calls.empty());

    options.setKeepAlive(true);
    options.setTcpNoDelay(true);
    options.setReceiveTimeout(1500);
    options.setLinger(kuqso_LingerOptions(7, true));
    EXPECT_EQ(0, apply(options));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{SOL_SOCKET, SO_KEEPALIVE},
                                                {SOL_SOCKET, SO_LINGER},
                                                {SOL_SOCKET, SO_RCVTIMEO},
                                                {IPPROTO_TCP, TCP_NODELAY}}),
              s_calls);

    // These values come from the platform, as `s_passThrough` is still true from `SetUp`.
    EXPECT_EQ(1, intOption(SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_NE(0, intOption(IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(1500, intOption(SOL_SOCKET, SO_RCVTIMEO));
    ::linger  linger = {};
    socklen_t length = sizeof linger;
    ASSERT_EQ(0, ::getsockopt(d_handle, SOL_SOCKET, SO_LINGER, &linger,
                              &length));
    EXPECT_NE(0, linger.l_onoff);
    EXPECT_EQ(7, linger.l_linger);

    options.reset();
    options.setKeepAlive(false);
    EXPECT_EQ(0, apply(options));
    EXPECT_EQ(0, intOption(SOL_SOCKET, SO_KEEPALIVE));
}

TEST_F(SocketOptionsUtilTest, ReportsThePlatformsFailure)
{
    kuqso_SocketOptions options;
    options.setKeepAlive(true);
    // Goes around `apply`, so nothing is recorded and the platform itself rejects the descriptor
    // -1.
    EXPECT_EQ(-1, kuqso_SocketOptionsUtil::setSocketOptions(-1, options));
}

}  // namespace
