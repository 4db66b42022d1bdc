#include <a_moqme_brokerdefaults.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using a_moqme::BrokerDefaults;

TEST(BrokerDefaultsTest, NullUntilPublishedThenTheLastPublished)
{
    EXPECT_EQ(nullptr, BrokerDefaults::defaultNetworkInterface());
    EXPECT_EQ(nullptr, BrokerDefaults::defaultEventDispatcher());

    hudp::Interface       *network    = reinterpret_cast<hudp::Interface *>(0x100);
    hudp::Interface       *network2   = reinterpret_cast<hudp::Interface *>(0x200);
    mefp::EventDispatcher *dispatcher =
        reinterpret_cast<mefp::EventDispatcher *>(0x300);

    EXPECT_EQ(nullptr, BrokerDefaults::setDefaultNetworkInterface(network));
    EXPECT_EQ(network, BrokerDefaults::defaultNetworkInterface());
    EXPECT_EQ(nullptr, BrokerDefaults::defaultEventDispatcher())
        << "the two are independent";
    EXPECT_EQ(nullptr, BrokerDefaults::setDefaultEventDispatcher(dispatcher));
    EXPECT_EQ(dispatcher, BrokerDefaults::defaultEventDispatcher());
    EXPECT_EQ(network, BrokerDefaults::setDefaultNetworkInterface(network2));
    EXPECT_EQ(network2, BrokerDefaults::defaultNetworkInterface());

    // Another thread reads what this one published.
    std::atomic<hudp::Interface *> seen(nullptr);
    std::thread([&] { seen = BrokerDefaults::defaultNetworkInterface(); })
        .join();
    EXPECT_EQ(network2, seen.load());

    EXPECT_EQ(network2, BrokerDefaults::setDefaultNetworkInterface(nullptr));
    EXPECT_EQ(dispatcher, BrokerDefaults::setDefaultEventDispatcher(nullptr));
    EXPECT_EQ(nullptr, BrokerDefaults::defaultNetworkInterface());
    EXPECT_EQ(nullptr, BrokerDefaults::defaultEventDispatcher());
}

}  // close unnamed namespace
