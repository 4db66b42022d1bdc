// TCP endpoint URIs: what parses, what is refused, and the built form.

#include <moxskuq_tcpendpoint.h>

#include <gtest/gtest.h>

namespace {

TEST(TcpEndpointTest, ParseTable)
{
    // Host and port count only in rows with result 0. Leading zeros are accepted because the value
    // is limited, not the number of digits: "0065535" is 65535. The run of twenty nines is refused
    // at its fifth digit, when the value reaches 99999, long before an int could overflow.
    const struct {
        const char *uri;
        int         result;
        const char *host;
        int         port;
    } cases[] = {
        {"tcp://broker:5000", 0, "broker", 5000},
        {"tcp://:5000", 0, "", 5000},
        {"tcp://h:12ab", 0, "h", 12},
        {"tcp://h:", 0, "h", 0},
        {"tcp://h:x1", 0, "h", 0},
        {"tcp://a:b:7", 0, "a:b", 7},
        {"tcp://h:65535", 0, "h", 65535},
        {"tcp://h:0065535", 0, "h", 65535},
        {"tcp://h", -1, "", 0},        // the only ':' is the scheme's
        {"tcp://", -1, "", 0},
        {"tcp:", -1, "", 0},
        {"", -1, "", 0},
        {"udp://h:1", -1, "", 0},
        {"tcp:/h:1", -1, "", 0},
        {"TCP://h:1", -1, "", 0},
        {"tcp://h:65536", -1, "", 0},   // would wrap to port 0
        {"tcp://h:70000", -1, "", 0},
        {"tcp://h:99999999999999999999", -1, "", 0},
    };
    for (const auto &row : cases) {
        // A fresh object per row, with values that differ from the defaults, so that a refusal
        // which cleared or half filled it would show.
        moxskuq::TcpEndpoint endpoint("before", 1);
        EXPECT_EQ(row.result, endpoint.parse(row.uri)) << row.uri;
        if (0 == row.result) {
            EXPECT_EQ(row.host, endpoint.host()) << row.uri;
            EXPECT_EQ(row.port, endpoint.port()) << row.uri;
        }
        else {
            EXPECT_EQ(moxskuq::TcpEndpoint("before", 1), endpoint)
                << "a refused URI changes nothing: " << row.uri;
        }
    }
}

TEST(TcpEndpointTest, FormatRoundTrips)
{
    EXPECT_EQ("tcp://broker:5000",
              moxskuq::TcpEndpoint::format("broker", 5000));
    // An empty host and port 0 are formatted as they are; format checks neither argument.
    EXPECT_EQ("tcp://:0", moxskuq::TcpEndpoint::format("", 0));
    moxskuq::TcpEndpoint endpoint;
    ASSERT_EQ(0, endpoint.parse(moxskuq::TcpEndpoint("10.0.0.1", 80).toUri()));
    EXPECT_EQ(moxskuq::TcpEndpoint("10.0.0.1", 80), endpoint);
}

}  // namespace
