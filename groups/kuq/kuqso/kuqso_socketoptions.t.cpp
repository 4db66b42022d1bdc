/*
 * Checks the option set and the linger value as plain data, without a socket: what a fresh set
 * holds, that each setter reaches the accessor of the same name, and that copy, comparison and
 * reset cover the set as a whole.
 */
#include <kuqso_socketoptions.h>

#include <gtest/gtest.h>

namespace {

TEST(SocketOptionsTest, EveryValueStartsUnsetAndResetUnsetsAll)
{
    kuqso_SocketOptions options;
    // Kept untouched as the reference for a set with nothing in it, for comparison after the copy
    // and after the reset.
    const kuqso_SocketOptions unset;
    EXPECT_FALSE(options.linger());
    EXPECT_FALSE(options.sendBufferSize());
    EXPECT_FALSE(options.receiveBufferSize());
    EXPECT_FALSE(options.sendLowWatermark());
    EXPECT_FALSE(options.receiveLowWatermark());
    EXPECT_FALSE(options.sendTimeout());
    EXPECT_FALSE(options.receiveTimeout());
    EXPECT_FALSE(options.debug());
    EXPECT_FALSE(options.broadcast());
    EXPECT_FALSE(options.reuseAddress());
    EXPECT_FALSE(options.keepAlive());
    EXPECT_FALSE(options.dontRoute());
    EXPECT_FALSE(options.outOfBandInline());
    EXPECT_FALSE(options.tcpNoDelay());

    // The integers 1 to 6 all differ, so a setter that stored into a neighbouring field would show
    // up as a wrong number below.
    options.setLinger(kuqso_LingerOptions(7, true));
    options.setSendBufferSize(1);
    options.setReceiveBufferSize(2);
    options.setSendLowWatermark(3);
    options.setReceiveLowWatermark(4);
    options.setSendTimeout(5);
    options.setReceiveTimeout(6);
    // The booleans alternate, so neighbouring fields hold different values.
    options.setDebug(false);
    options.setBroadcast(true);
    options.setReuseAddress(false);
    options.setKeepAlive(true);
    options.setDontRoute(false);
    options.setOutOfBandInline(true);
    options.setTcpNoDelay(false);

    EXPECT_EQ(kuqso_LingerOptions(7, true), *options.linger());
    EXPECT_EQ(1, *options.sendBufferSize());
    EXPECT_EQ(2, *options.receiveBufferSize());
    EXPECT_EQ(3, *options.sendLowWatermark());
    EXPECT_EQ(4, *options.receiveLowWatermark());
    EXPECT_EQ(5, *options.sendTimeout());
    EXPECT_EQ(6, *options.receiveTimeout());
    // A value set to false is set, not unset.
    ASSERT_TRUE(options.debug());
    EXPECT_FALSE(*options.debug());
    EXPECT_TRUE(*options.broadcast());
    EXPECT_FALSE(*options.reuseAddress());
    EXPECT_TRUE(*options.keepAlive());
    EXPECT_FALSE(*options.dontRoute());
    EXPECT_TRUE(*options.outOfBandInline());
    ASSERT_TRUE(options.tcpNoDelay());
    EXPECT_FALSE(*options.tcpNoDelay());

    const kuqso_SocketOptions copy(options);
    EXPECT_TRUE(copy == options);
    EXPECT_FALSE(copy == unset);

    // The set is full at this point, so equality with `unset` needs all fourteen values to be
    // emptied, those set to false included: an empty optional differs from one holding false.
    options.reset();
    EXPECT_TRUE(options == unset);
    EXPECT_FALSE(options.linger());
    EXPECT_FALSE(options.tcpNoDelay());
}

TEST(SocketOptionsTest, LingerOptionsAreAValue)
{
    kuqso_LingerOptions linger;
    EXPECT_EQ(0, linger.timeout());
    EXPECT_FALSE(linger.enabled());
    linger.setTimeout(30);
    linger.setEnabled(true);
    EXPECT_EQ(kuqso_LingerOptions(30, true), linger);
    EXPECT_NE(kuqso_LingerOptions(30, false), linger);
    EXPECT_NE(kuqso_LingerOptions(31, true), linger);
}

}  // namespace
