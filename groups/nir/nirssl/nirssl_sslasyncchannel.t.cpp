#include <nirssl_sslasyncchannel.h>

#include <nirssl_sslutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

namespace {

TEST(NirsslSslAsyncChannel, ReservesTheConnectionsApplicationDataIndex)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    EXPECT_EQ(-1, nirssl::SslAsyncChannel::asyncChannelIndex()) << "none before the call";

    nirssl::SslUtil::initialize();
    ASSERT_EQ(0, nirssl::SslAsyncChannel::setAsyncChannelIndex());
    const int index = nirssl::SslAsyncChannel::asyncChannelIndex();
    EXPECT_GE(index, 0);
    EXPECT_TRUE(observer.publications().empty());

    // A connection carries a pointer under the index, and only there.
    SSL_CTX *context    = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, context);
    SSL     *connection = SSL_new(context);
    ASSERT_NE(nullptr, connection);
    int channel = 0;
    EXPECT_EQ(nullptr, SSL_get_ex_data(connection, index));
    ASSERT_EQ(1, SSL_set_ex_data(connection, index, &channel));
    EXPECT_EQ(&channel, SSL_get_ex_data(connection, index));
    const int other = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(index, other) << "the index is reserved, not shared";
    EXPECT_EQ(nullptr, SSL_get_ex_data(connection, other));
    SSL_free(connection);
    SSL_CTX_free(context);
}

}  // close unnamed namespace
