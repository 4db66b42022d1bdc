/*
 * Checks the text form of a descriptor, its equality, its defaults and its ownership of the
 * datums. The first test runs a table of names through both the stream operator and print, which
 * must agree. The second follows datums through a copy into another allocator and counts the
 * blocks left at the end.
 */
#include <gaxt_applicationdescriptor.h>

#include <kemd_datum.h>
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
        // The trailing bar would expose a line end or any other character written after the entry
        // point.
        out << d << '|';
        EXPECT_EQ(std::string(row.expected) + "|", out.str()) << row.expected;
        std::pmr::string text(&ta);
        d.print(&text);
        EXPECT_EQ(row.expected, text);
        gaxt::ApplicationDescriptor copy(d);
        EXPECT_TRUE(copy == d);
        // Changes the copy's own text, so the two must now differ while d stays as it was.
        copy.setEntryPoint("other");
        EXPECT_FALSE(copy == d);
    }
}

TEST(ApplicationDescriptorTest, DefaultsAndOwnedDatums)
{
    kyrma::TestAllocator ta, tb;
    {
        gaxt::ApplicationDescriptor d(&ta);
        EXPECT_EQ("", d.bundleName());
        EXPECT_EQ("1", d.bundleVersion());
        EXPECT_EQ("default", d.entryPoint());
        EXPECT_EQ("basic", d.bootstrapMode());
        EXPECT_EQ(kemd::Datum::e_NIL, d.options().datum().type());
        EXPECT_EQ(kemd::Datum::e_NIL, d.parameters().datum().type());
        EXPECT_EQ(&ta, d.options().allocator());

        // The datum is created with ta, the allocator that the options report as theirs, because
        // adopting hands over the datum itself and not a copy of it.
        d.options().adopt(kemd::Datum::copyString(
                          "options longer than any inline string value", &ta));
        d.setBootstrapMode("worker");
        gaxt::ApplicationDescriptor copy(d, &tb);
        EXPECT_TRUE(copy == d);
        EXPECT_EQ(&tb, copy.options().allocator());
        EXPECT_EQ("worker", copy.bootstrapMode());
        // An integer here against nil in d is enough to make the two unequal.
        copy.parameters().adopt(kemd::Datum::createInteger(1));
        EXPECT_FALSE(copy == d);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, tb.numBlocksInUse());
}

}  // close unnamed namespace
