/*
 * Checks the printed and stored names before and after they are set. The names are process-wide,
 * so the test relies on starting with empty ones and puts them back at its end.
 */
#include <moxu_datacenter.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using moxu::DataCenter;

std::string printed(int value)
{
    std::ostringstream out;
    DataCenter::print(out, value);
    return out.str();
}

TEST(DataCenter, PrintsTheConfiguredSitesInUpperCase)
{
    EXPECT_EQ("UNSPECIFIED", printed(0));
    EXPECT_EQ("", printed(1)) << "no names by default";
    DataCenter::setSiteNames("NyC", "ldn", "tko");
    EXPECT_EQ("nyc", DataCenter::siteName(1));
    const struct {
        int         value;
        const char *text;
    } cases[] = {{0, "UNSPECIFIED"}, {1, "NYC"}, {2, "LDN"}, {3, "TKO"},
                 {4, "(* UNKNOWN *)"}, {-1, "(* UNKNOWN *)"}};
    for (const auto &c : cases) {
        // Site 1 goes in as "NyC", is kept as "nyc" and prints as "NYC"; 4 and -1 fall just
        // outside the range.
        EXPECT_EQ(c.text, printed(c.value)) << c.value;
    }
    EXPECT_EQ("", DataCenter::siteName(0));
    DataCenter::setSiteNames("", "", "");
}

}  // namespace
