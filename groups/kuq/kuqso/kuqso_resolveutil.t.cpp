#include <kuqso_resolveutil.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Port 0 matches what getAddresses stores, so whole endpoints can be compared.
const kuqso_IPv4Address k_LOOPBACK(htonl(INADDR_LOOPBACK), 0);

TEST(ResolveUtilTest, AddressesAreDistinctAndLimited)
{
    // "localhost" comes back once per socket type; it is listed once.
    std::vector<kuqso_IPv4Address> addresses(3);
    // The vector starts with three elements, so a size of 1 also shows that old contents were
    // cleared.
    ASSERT_EQ(0, kuqso_ResolveUtil::getAddresses(&addresses, "localhost", 10));
    ASSERT_EQ(1u, addresses.size());
    EXPECT_EQ(k_LOOPBACK, addresses[0]);

    ASSERT_EQ(0, kuqso_ResolveUtil::getAddresses(&addresses, "127.0.0.2", 1));
    ASSERT_EQ(1u, addresses.size());
    EXPECT_EQ(kuqso_IPv4Address(htonl(0x7F000002), 0), addresses[0]);

    // A limit of 0 still resolves the name and succeeds, but returns nothing.
    ASSERT_EQ(0, kuqso_ResolveUtil::getAddresses(&addresses, "127.0.0.1", 0));
    EXPECT_TRUE(addresses.empty());

    // A name with only an IPv6 address resolves, to no IPv4 address.
    ASSERT_EQ(0, kuqso_ResolveUtil::getAddresses(&addresses, "::1", 10));
    EXPECT_TRUE(addresses.empty());
}

TEST(ResolveUtilTest, FailuresReportTheResolversError)
{
    std::vector<kuqso_IPv4Address> addresses(2);
    int                            error = 0;
    EXPECT_EQ(-1, kuqso_ResolveUtil::getAddresses(&addresses, "", 10, &error));
    EXPECT_TRUE(addresses.empty()) << "cleared first";
    EXPECT_EQ(EAI_NONAME, error);

    kuqso_IPv4Address address(0, 99);
    // Reset so that the next check cannot pass on the code left by the previous call.
    error = 0;
    EXPECT_EQ(-1, kuqso_ResolveUtil::getAddress(&address, "", &error));
    EXPECT_EQ(EAI_NONAME, error);
    // This overload passes a null error pointer, so it also covers failing without an error code.
    EXPECT_EQ(-1, kuqso_ResolveUtil::getAddress(&address, "::1"))
        << "no IPv4 address";
    EXPECT_EQ(kuqso_IPv4Address(0, 99), address) << "left alone";
}

TEST(ResolveUtilTest, FirstAddressKeepsThePort)
{
    kuqso_IPv4Address address(0, 8080);
    ASSERT_EQ(0, kuqso_ResolveUtil::getAddress(&address, "localhost"));
    EXPECT_EQ(kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 8080), address);
}

TEST(ResolveUtilTest, HostNames)
{
    std::string name;
    ASSERT_EQ(0, kuqso_ResolveUtil::getHostnameByAddress(
                     &name, kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 80)));
    EXPECT_EQ("localhost", name);

    std::string local;
    ASSERT_EQ(0, kuqso_ResolveUtil::getLocalHostname(&local));
    // Same buffer size and length limit as the function under test, so a long name would be cut at
    // the same place.
    char expected[257] = {};
    ASSERT_EQ(0, ::gethostname(expected, sizeof expected - 1));
    EXPECT_EQ(std::string(expected), local);
    EXPECT_FALSE(local.empty());
}

}  // namespace
