/*
 * Checks the identity through a shared sample value: the layout and ownership of its datum map,
 * the map of an empty identity, the fixed text form, and how allocators spread through vectors and
 * copies. The counting allocators show both that nothing is left behind and which allocator a
 * member uses.
 */
#include <meft_subscriptionidentity.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Every attribute is set to something other than its default, so a lost one shows up. The returned
// object keeps using `allocator`, whether the local is moved or built in place.
meft::SubscriptionIdentity sample(kyrma::Allocator *allocator)
{
    meft::SubscriptionIdentity identity(allocator);
    identity.subscriptionId = 12;
    // 2 to the power 50 does not fit in 32 bits, so a narrowing on the way to the datum would
    // change it.
    identity.groupId        = std::int64_t(1) << 50;
    identity.topic          = "IBM US Equity";
    identity.options.emplace_back("interval=1");
    identity.fields.emplace_back("LAST_PRICE");
    identity.fields.emplace_back("BID");
    return identity;
}

TEST(SubscriptionIdentityTest, ToDatumGivesFiveSortedEntries)
{
    kyrma::TestAllocator a;
    {
        const meft::SubscriptionIdentity identity = sample(&a);
        kemd::ManagedDatum               result(&a);
        // Gives `toDatum` something to replace; if the old string were not destroyed, the block
        // count at the end would not be 0.
        result.adopt(kemd::Datum::copyString("a previous value", &a));
        identity.toDatum(&result);
        const kemd::DatumMapRef map = result.datum().theMap();
        // A fatal check, since the loop and the index accesses below need all five entries.
        ASSERT_EQ(5, map.size());
        EXPECT_TRUE(map.isSorted());
        const char *k_KEYS[] = {"fields", "groupId", "options",
                                "subscriptionId", "topic"};
        // The position matters as well as the presence: the later checks use index 0 for "fields"
        // up to 4 for "topic".
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(k_KEYS[i], map[i].key());
        }
        const kemd::DatumArrayRef fields = map[0].value().theArray();
        ASSERT_EQ(2, fields.length());
        EXPECT_EQ("LAST_PRICE", fields[0].theString());
        EXPECT_EQ("BID", fields[1].theString());
        EXPECT_EQ(kemd::Datum::e_INTEGER64, map[1].value().type());
        EXPECT_EQ(std::int64_t(1) << 50, map[1].value().theInteger64());
        EXPECT_EQ("interval=1", map[2].value().theArray()[0].theString());
        // The id is only 12, yet its type must still be INTEGER64.
        EXPECT_EQ(kemd::Datum::e_INTEGER64, map[3].value().type());
        EXPECT_EQ(12, map[3].value().theInteger64());
        EXPECT_EQ("IBM US Equity", map[4].value().theString());
        // Looks the key up by the sorted search, which relies on the key order checked above.
        EXPECT_EQ(map[4].value(), *map.findSorted("topic"));
    }
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(SubscriptionIdentityTest, EmptyListsGiveEmptyArrays)
{
    // Both objects use the default allocator here, as neither is given one.
    const meft::SubscriptionIdentity identity;
    kemd::ManagedDatum               result;
    identity.toDatum(&result);
    const kemd::DatumMapRef map = result.datum().theMap();
    ASSERT_EQ(5, map.size());
    // An empty list must still appear as an ARRAY of length 0, not as a missing entry or a nil
    // value.
    EXPECT_EQ(kemd::Datum::e_ARRAY, map[0].value().type());
    EXPECT_EQ(0, map[0].value().theArray().length());
    EXPECT_EQ(kemd::Datum::e_ARRAY, map[2].value().type());
    EXPECT_EQ(0, map[2].value().theArray().length());
    EXPECT_EQ("", map[4].value().theString());
}

TEST(SubscriptionIdentityTest, PrintStartsAtLevelZeroWithoutTheGroup)
{
    kyrma::TestAllocator a;
    const std::string    expected = "[\n"
                                    "    subscriptionId = 12\n"
                                    "    topic = \"IBM US Equity\"\n";
    // Each of the nine combinations must give the same layout, including the negative ones,
    // because the arguments have no effect.
    for (int level : {0, 3, -2}) {
        for (int spaces : {4, 2, -1}) {
            std::ostringstream out;
            sample(&a).print(out, level, spaces);
            SCOPED_TRACE(out.str());
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the output begins with `expected`.
            EXPECT_EQ(0u, out.str().rfind(expected, 0));
            EXPECT_NE(std::string::npos, out.str().find("\n    options = "));
            EXPECT_NE(std::string::npos, out.str().find("\n    fields = "));
            EXPECT_NE(std::string::npos, out.str().find("\"LAST_PRICE\""));
            EXPECT_EQ(std::string::npos, out.str().find("groupId"));
            // The last two characters must be the closing bracket and its line feed.
            EXPECT_EQ("]\n", out.str().substr(out.str().size() - 2));
        }
    }
}

TEST(SubscriptionIdentityTest, VectorsGiveTheirAllocatorToTheirElements)
{
    kyrma::TestAllocator a, b;
    std::pmr::vector<meft::SubscriptionIdentity> identities(&a);
    // The temporary uses `b` and the vector `a`, so the element is constructed with the vector's
    // allocator and its strings end up in `a`.
    identities.push_back(sample(&b));
    EXPECT_EQ(&a, identities[0].topic.get_allocator().resource());
    // Equality looks at values alone, so a sample in `b` equals the element in `a`.
    EXPECT_EQ(sample(&b), identities[0]);
    const meft::SubscriptionIdentity copy(identities[0], &b);
    EXPECT_EQ(&b, copy.fields.get_allocator().resource());
    EXPECT_EQ(copy, identities[0]);
}

}  // namespace
