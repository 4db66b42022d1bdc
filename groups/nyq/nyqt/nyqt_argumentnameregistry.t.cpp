/*
 * Checks that cookies count up from 0 in order of first use, that a repeated name gets its old
 * cookie back, and that the registry frees its memory on destruction.
 */
#include <nyqt_argumentnameregistry.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace nyqt_argumentnameregistry_t {
namespace {

TEST(ArgumentNameRegistryTest, CookiesFromZeroInOrderOfFirstUse)
{
    kyrma::TestAllocator ta;
    {
        nyqt::ArgumentNameRegistry registry(&ta);
        EXPECT_EQ(0, registry.numNames());
        EXPECT_EQ(0, registry.cookie("rows"));
        EXPECT_EQ(1, registry.cookie("count"));
        EXPECT_EQ(0, registry.cookie("rows"));
        // The empty name is a name like any other and uses up a cookie.
        EXPECT_EQ(2, registry.cookie(""));
        EXPECT_EQ(3, registry.cookie("Rows")) << "names are case-sensitive";
        EXPECT_EQ(4, registry.numNames());
        EXPECT_EQ("count", registry.name(1));

        // The registry keeps its own copies of the names.
        std::string name = "a name longer than any inline string buffer";
        EXPECT_EQ(4, registry.cookie(name));
        // Changing the caller's string must not reach the registered copy, which the next lookup
        // still finds.
        name[0] = 'A';
        EXPECT_EQ(4, registry.cookie("a name longer than any inline string buffer"));
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
}  // namespace nyqt_argumentnameregistry_t
