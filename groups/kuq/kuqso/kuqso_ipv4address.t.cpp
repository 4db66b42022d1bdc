/*
 * Tests the IPv4 endpoint value: its printed text, its conversion to and from the platform's
 * socket address, equality and hashing, the port-only constructor and the recognition of all-ones
 * texts. Expected addresses come from the platform's own text conversion, so they are in network
 * byte order without depending on the class under test. The table-driven tests put the failing
 * input in the message or the compared text, so one bad row can be told from the others.
 */
#include <kuqso_ipv4address.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <sstream>
#include <unordered_set>

namespace {

std::uint32_t dotted(const char *text)
{
    in_addr address;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so need a
    // void function.
    EXPECT_EQ(1, ::inet_pton(AF_INET, text, &address)) << text;
    return address.s_addr;
}

TEST(IPv4AddressTest, PrintsAddressBytesInMemoryOrderThenThePort)
{
    struct Case {
        const char *address;
        int         port;
        const char *text;
    };
    const Case cases[] = {
        {"10.0.0.1", 80, "10.0.0.1:80"},
        {"127.0.0.1", 8080, "127.0.0.1:8080"},
        {"255.255.255.255", 65535, "255.255.255.255:65535"},
        {"0.0.0.0", 0, "0.0.0.0:0"},
        {"192.168.1.200", 1, "192.168.1.200:1"},
    };
    for (const Case &c : cases) {
        std::ostringstream out;
        out << kuqso_IPv4Address(dotted(c.address), c.port);
        EXPECT_EQ(c.text, out.str());
    }
}

TEST(IPv4AddressTest, PlatformFormRoundTrips)
{
    const kuqso_IPv4Address address(dotted("10.1.2.3"), 4321);
    sockaddr_in             platform;
    // Filling with 0xFF first makes the zero check below meaningful: padding bytes that toSockaddr
    // failed to clear would still be 0xFF.
    std::memset(&platform, 0xFF, sizeof platform);
    address.toSockaddr(&platform);
    EXPECT_EQ(AF_INET, platform.sin_family);
    EXPECT_EQ(htons(4321), platform.sin_port);
    EXPECT_EQ(dotted("10.1.2.3"), platform.sin_addr.s_addr);
    const char zeros[8] = {};
    EXPECT_EQ(0, std::memcmp(zeros, platform.sin_zero, 8));
    EXPECT_EQ(address, kuqso_IPv4Address::fromSockaddr(platform));
}

TEST(IPv4AddressTest, ValueSemanticsAndHash)
{
    kuqso_IPv4Address a(dotted("1.2.3.4"), 5);
    kuqso_IPv4Address b;
    EXPECT_EQ(0u, b.ipAddress());
    EXPECT_EQ(0, b.portNumber());
    // The two fields are set one at a time, with a comparison after each, so an equality that
    // ignored the port would fail at the second EXPECT_NE.
    EXPECT_NE(a, b);
    b.setIpAddress(a.ipAddress());
    EXPECT_NE(a, b);
    b.setPortNumber(5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.ipAddress() + 5u, a.hash());

    std::unordered_set<kuqso_IPv4Address, kuqso_IPv4AddressHash> set;
    EXPECT_TRUE(set.insert(a).second);
    // By now `b` equals `a`, so the set refuses it; port 6 on the same address is a different key.
    EXPECT_FALSE(set.insert(b).second);
    EXPECT_TRUE(set.insert(kuqso_IPv4Address(a.ipAddress(), 6)).second);
}

TEST(IPv4AddressTest, PortAloneMeansLoopback)
{
    const kuqso_IPv4Address address(4567);
    EXPECT_EQ(dotted("127.0.0.1"), address.ipAddress());
    EXPECT_EQ(4567, address.portNumber());
    std::ostringstream out;
    // A lone 0 selects the port constructor, giving loopback with port 0, unlike the default
    // constructor's 0.0.0.0.
    out << kuqso_IPv4Address(0);
    EXPECT_EQ("127.0.0.1:0", out.str());
}

TEST(IPv4AddressTest, AllOnesAddressInEveryClassicDottedForm)
{
    struct Case {
        const char *text;
        bool        allOnes;
    };
    // The rows cover one to four parts and all three number bases: 0377 is 255, and 037777777777
    // is 4294967295. The 23-digit row exceeds 64 bits, so strtoul clamps it to its largest value,
    // which still differs from the 32-bit all ones.
    const Case cases[] = {
        {"255.255.255.255", true},
        {"0xff.0xff.0xff.0xff", true},
        {"0XFF.0377.255.0xFf", true},       // hexadecimal and octal mixed
        {"255.16777215", true},
        {"255.0xffffff", true},
        {"255.255.65535", true},
        {"4294967295", true},
        {"0xffffffff", true},
        {"037777777777", true},
        {"255.255.255.254", false},
        {"255.255.255.255.0", false},       // a fifth part
        {".255.255.255.255", false},        // a leading '.'
        {"255.255.255.255.", false},        // an empty last part
        {"255..255.255", false},
        {"", false},
        {"1.2.3", false},
        {"255.255.255", false},             // three parts need 65535 last
        {"255.65535", false},
        {"16777215.255", false},
        {" 255.255.255.255", false},        // a part starts with a digit
        {"+255.255.255.255", false},
        {"255.255.255.255 ", false},
        {"255.255.255.0x", false},          // "0" then 'x'
        {"4294967296", false},              // more than 32 bits never match
        {"18446744073709551615", false},
        {"99999999999999999999999", false},
        {"255.255.255.256", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.allOnes, kuqso_IPv4Address::isAllOnesAddress(c.text))
            << "'" << c.text << "'";
    }
    EXPECT_FALSE(kuqso_IPv4Address::isAllOnesAddress(nullptr));
}

}  // namespace
