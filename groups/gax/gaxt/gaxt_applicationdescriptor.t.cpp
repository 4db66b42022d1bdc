#include <gaxt_applicationdescriptor.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ApplicationDescriptorTest, TextFormJoinsNameVersionAndEntryPoint)
{
    const struct {
        const char *name, *version, *entryPoint, *expected;
    } rows[] = {
        {"x", "2", "main", "x-2:main"},
        {"", "", "", "-:"},
        {"sys-client-bootstrap", "1.0-b", "a:b", "sys-client-bootstrap-1.0-b:a:b"},
    };
    for (const auto &row : rows) {
        kyrma::TestAllocator        ta;
        gaxt::ApplicationDescriptor d(row.name, row.version, row.entryPoint, &ta);
        std::ostringstream          out;
        out << d << '|';
        EXPECT_EQ(std::string(row.expected) + "|", out.str()) << row.expected;
        std::pmr::string text(&ta);
        d.print(&text);
        EXPECT_EQ(row.expected, text);
        gaxt::ApplicationDescriptor copy(d);
        EXPECT_TRUE(copy == d);
        copy.setEntryPoint("other");
        EXPECT_FALSE(copy == d);
    }
}

}  // close unnamed namespace
