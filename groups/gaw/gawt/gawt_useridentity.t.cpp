#include <gawt_useridentity.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace {

std::string printed(const gawt::UserIdentity &identity, int level, int spaces)
{
    std::ostringstream stream;
    identity.print(stream, level, spaces);
    return stream.str();
}

TEST(UserIdentityTest, PrintsOneLineWhateverTheLevel)
{
    const gawt::UserIdentity identity(12, 3, 456);
    const std::string expected =
        "[ terminalSerialNumber = 12 connectedMachine = 3 uuid = 456 ]";
    EXPECT_EQ(expected, printed(identity, 0, 4));
    EXPECT_EQ(expected, printed(identity, 3, 2));
    EXPECT_EQ(expected, printed(identity, -1, -1));
    std::ostringstream stream;
    stream << identity;
    EXPECT_EQ(expected, stream.str());

    const gawt::UserIdentity extremes(std::numeric_limits<std::int32_t>::min(),
                                      -1,
                                      std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ("[ terminalSerialNumber = -2147483648 connectedMachine = -1 "
              "uuid = 2147483647 ]",
              printed(extremes, 0, 4));
}

TEST(UserIdentityTest, ValueSemantics)
{
    gawt::UserIdentity identity;
    EXPECT_EQ(gawt::UserIdentity(0, 0, 0), identity);
    identity.setTerminalSerialNumber(12);
    identity.setConnectedMachine(3);
    identity.setUuid(456);
    EXPECT_EQ(gawt::UserIdentity(12, 3, 456), identity);
    EXPECT_FALSE(gawt::UserIdentity(12, 3, 457) == identity);
    const gawt::UserIdentity copy = identity;
    EXPECT_EQ(456, copy.uuid());
    EXPECT_EQ(3, copy.connectedMachine());
    EXPECT_EQ(12, copy.terminalSerialNumber());
}

}  // namespace
