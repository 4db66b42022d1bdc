#include <lazp_connector.h>
#include <lazp_connectoptions.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A connector that comes up at once: what a link implementation does with
// the protocol's callbacks and options.
class ImmediateConnector : public lazp::Connector {
  public:
    int start(const ConnectCallback &onConnect, const LostCallback &onLost,
              const lazp::ConnectOptions *options) override
    {
        d_port   = options->address.portNumber();
        d_onLost = onLost;
        d_state  = 0;
        onConnect(true);
        return 0;
    }
    int                state() override { return d_state; }
    wybip::WybHandler *routerHandler() override { return nullptr; }
    hudp::Interface   *networkInterface() override { return nullptr; }
    void name(std::string *name) override { *name = std::to_string(d_port); }
    void id(lazt::XelvoId *) override {}
    void drop() { d_onLost(); }

  private:
    int          d_state = 1;
    int          d_port  = 0;
    LostCallback d_onLost;
};

TEST(ConnectorTest, DefaultOptionsAreZeroAndEmpty)
{
    const lazp::ConnectOptions options;
    EXPECT_EQ(0u, options.address.ipAddress());
    EXPECT_EQ(0, options.address.portNumber());
    EXPECT_FALSE(options.secure);
    EXPECT_TRUE(options.clientCertificate.empty());
    EXPECT_TRUE(options.clientPrivateKey.empty());
    EXPECT_TRUE(options.caCertificates.empty());
    EXPECT_FALSE(options.verifyServer);
    EXPECT_FALSE(options.forwardLogon);
}

TEST(ConnectorTest, ImplementationIsCalledThroughTheProtocol)
{
    ImmediateConnector    link;
    lazp::Connector      &connector = link;
    lazp::ConnectOptions  options;
    options.address = kuqso_IPv4Address(55777);
    int  connects = 0, losses = 0;
    EXPECT_EQ(1, connector.state());
    EXPECT_EQ(0, connector.start([&](bool up) { connects += up; },
                                 [&] { ++losses; }, &options));
    EXPECT_EQ(1, connects);
    EXPECT_EQ(0, connector.state());
    std::string name;
    connector.name(&name);
    EXPECT_EQ("55777", name);
    link.drop();
    EXPECT_EQ(1, losses);
}

}  // namespace
