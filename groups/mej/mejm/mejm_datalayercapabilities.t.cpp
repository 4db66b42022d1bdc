/*
 * Checks the flag array from the outside: first the shape of every entry, then a few rows at known
 * positions, and last that destroying the array gives back all its memory. The entries are read
 * through references into the array, so every check on them comes before the destroy.
 */
#include <mejm_datalayercapabilities.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace mejm_datalayercapabilities_t {
namespace {

TEST(DataLayerCapabilitiesTest, TwentyNineMapsOfNameOwnerAndDate)
{
    // Declared outside the inner block, so that it outlives the datum and can still be asked for
    // its count afterwards.
    kyrma::TestAllocator allocator;
    {
        const kemd::Datum flags =
                     mejm::DataLayerCapabilities::capabilities(&allocator);
        // The type checks are fatal because the typed accessors after them, such as theArray, may
        // only be used on a datum of that type.
        ASSERT_EQ(kemd::Datum::e_ARRAY, flags.type());
        const kemd::DatumArrayRef array = flags.theArray();
        ASSERT_EQ(29, array.length());
        // A name listed twice would be stored once, leaving fewer than 29 in the set.
        std::set<std::string> names;
        for (int i = 0; i < array.length(); ++i) {
            const kemd::Datum &entry = array[i];
            ASSERT_EQ(kemd::Datum::e_MAP, entry.type()) << i;
            const kemd::DatumMapRef map = entry.theMap();
            ASSERT_EQ(3, map.size()) << i;
            EXPECT_EQ("name", map[0].key()) << i;
            EXPECT_EQ("owner", map[1].key()) << i;
            EXPECT_EQ("deprecationDate", map[2].key()) << i;
            EXPECT_EQ(kemd::Datum::e_STRING, map[0].value().type()) << i;
            EXPECT_EQ(kemd::Datum::e_STRING, map[1].value().type()) << i;
            EXPECT_FALSE(map[1].value().theString().empty()) << i;
            ASSERT_EQ(kemd::Datum::e_DATE, map[2].value().type()) << i;
            EXPECT_EQ(1, map[2].value().theDate().day()) << i;
            names.insert(std::string(map[0].value().theString()));
        }
        EXPECT_EQ(29u, names.size());

        // The samples pin the order as well as the content: index 0 is January 2018 while index 1
        // is November 2017, so sorting the table by date would fail here.
        struct Row {
            int         index;
            const char *name;
            kemt::Date  date;
        } rows[] = {
            {0, "DATALAYER__ENABLE_NATIVE_INDEXPROVIDER_V4", kemt::Date(2018, 1, 1)},
            {1, "DATALAYER__IMMEDIATE_COMPUTE_OPTION_SUPPORTED", kemt::Date(2017, 11, 1)},
            {5, "DATALAYER_CONTEXT_HAS_DISPOSE", kemt::Date(2017, 12, 1)},
            {12, "DATALAYER__NEW_TIMEVALUE_FUNCTION", kemt::Date(2018, 3, 1)},
            {25, "DATALAYER__RTDV2_ENABLED_R2", kemt::Date(2018, 8, 1)},
            {28, "DATALAYER__DEFAULT_DISPOSE_ON_APP_TERMINATE", kemt::Date(2018, 9, 1)},
        };
        for (const Row &row : rows) {
            const kemd::DatumMapRef map = array[row.index].theMap();
            EXPECT_EQ(row.name, map[0].value().theString()) << row.index;
            EXPECT_EQ(row.date, map[2].value().theDate()) << row.index;
        }
        kemd::Datum::destroy(flags, &allocator);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
}  // close namespace mejm_datalayercapabilities_t
