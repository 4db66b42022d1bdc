/*
 * Checks the built-in table entry by entry, then walks one list through good, duplicate, partial
 * and malformed datums. The datum test is cumulative: its final count depends on which of the
 * earlier steps added a record. A test allocator confirms that the list and the datums give back
 * all their memory.
 */
#include <gaxm_capabilityutil.h>

#include <gaxt_capabilities.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A capability record datum; a null member is left out.
kemd::Datum record(kyrma::Allocator *allocator,
                   const char       *name,
                   const char       *owner,
                   const kemt::Date *date)
{
    // Room for the three optional members and the extra one, which is added every time to show
    // that unknown members do no harm.
    kemd::DatumMapBuilder builder(4, allocator);
    if (name) {
        builder.pushBack("name", kemd::Datum::copyString(name, allocator));
    }
    if (owner) {
        builder.pushBack("owner", kemd::Datum::copyString(owner, allocator));
    }
    if (date) {
        builder.pushBack("deprecationDate", kemd::Datum::createDate(*date));
    }
    builder.pushBack("ignored", kemd::Datum::createInteger(1));
    return builder.commit();
}

TEST(CapabilityUtilTest, BuiltinCapabilities)
{
    gaxt::Capabilities list;
    gaxm::CapabilityUtil::addBuiltinCapabilities(&list);
    // Repeats the names and dates instead of sharing the table, so an accidental edit there fails
    // here. Lookup is by name, so the order of entries is not checked.
    struct Case {
        const char *d_name;
        kemt::Date  d_date;
    } cases[] = {
        {"ERROR_REPORTING_TAKES_DATA", kemt::Date(2013, 9, 1)},
        {"BLOB_CACHE", kemt::Date(2014, 9, 1)},
        {"QERR_USES_STACK_FRAMES", kemt::Date(2013, 12, 1)},
        {"NEW_BOOTSTRAP", kemt::Date(2014, 1, 1)},
        {"XML_DECODE_ROOT_COMMENT_FIX", kemt::Date(2016, 1, 1)},
        {"STREAMBUFFER__GETLINE", kemt::Date(2016, 10, 1)},
        {"KLA_OPTIONS_SUPPORT_CUSTOM_DATA", kemt::Date(2016, 10, 1)},
        {"CMDLINE_QUOTED_SPACE_FIX", kemt::Date(2017, 2, 1)},
        {"LOG_USER_FIELDS_WITH_OBJECT", kemt::Date(2017, 3, 15)},
        {"WATCHDOG_REPORTS_SLOW_EVENT", kemt::Date(2017, 11, 15)},
    };
    EXPECT_EQ(10u, list.records().size());
    for (const Case &c : cases) {
        const gaxt::CapabilityRecord *found = list.findCapability(c.d_name);
        ASSERT_NE(nullptr, found) << c.d_name;
        EXPECT_TRUE(found->deprecationDate() == c.d_date) << c.d_name;
        EXPECT_FALSE(found->owner().empty()) << c.d_name;
    }
    // The built-in name has two underscores after STREAMBUFFER; the spelling with one must not
    // match.
    EXPECT_FALSE(list.hasCapability("STREAMBUFFER_GETLINE"));
}

TEST(CapabilityUtilTest, FromDatums)
{
    kyrma::TestAllocator ta;
    {
        const kemt::Date   date(2030, 1, 2);
        const kemt::Date   other(2031, 5, 6);
        gaxt::Capabilities list(&ta);

        // One map; a second with the same name changes nothing.
        kemd::ManagedDatum first(&ta);
        // The managed datum takes over the record's memory and frees it with the same allocator,
        // which the block count at the end depends on.
        first.adopt(record(&ta, "FIRST", "team-a", &date));
        EXPECT_EQ(0, gaxm::CapabilityUtil::addCapabilitiesFromDatum(
                         &list, first.datum()));
        kemd::ManagedDatum again(&ta);
        // Differs from the first record in both owner and date, so the checks below can tell which
        // of the two was kept.
        again.adopt(record(&ta, "FIRST", "team-b", &other));
        EXPECT_EQ(0,
                  gaxm::CapabilityUtil::addCapabilityFromDatum(&list,
                                                               again.datum()));
        ASSERT_TRUE(list.hasCapability("FIRST"));
        EXPECT_EQ("team-a", list.findCapability("FIRST")->owner());
        EXPECT_TRUE(list.findCapability("FIRST")->deprecationDate() == date);

        // An array stops at the first element that does not decode.
        kemd::DatumArrayBuilder array(4, &ta);
        // The middle element lacks its date. The third is valid, so its absence from the list
        // afterwards proves that the loop stopped and did not merely skip the bad one.
        const kemd::Datum elements[] = {
            record(&ta, "SECOND", "team-a", &date),
            record(&ta, "THIRD", "team-a", nullptr),
            record(&ta, "FOURTH", "team-a", &date)};
        array.append(elements, 3);
        kemd::ManagedDatum records(&ta);
        records.adopt(array.commit());
        // The array call passes on the element's own code unchanged, hence -11 here as for a
        // single record.
        EXPECT_EQ(-11, gaxm::CapabilityUtil::addCapabilitiesFromDatum(
                           &list, records.datum()));
        EXPECT_TRUE(list.hasCapability("SECOND"));
        EXPECT_FALSE(list.hasCapability("THIRD"));
        EXPECT_FALSE(list.hasCapability("FOURTH"));

        // Members of the wrong type, missing ones, non-maps.
        kemd::ManagedDatum bad(&ta);
        bad.adopt(record(&ta, nullptr, "team-a", &date));
        EXPECT_EQ(-11, gaxm::CapabilityUtil::addCapabilityFromDatum(
                           &list, bad.datum()));
        {
            kemd::DatumMapBuilder builder(3, &ta);
            builder.pushBack("name", kemd::Datum::copyString("DATED", &ta));
            builder.pushBack("owner", kemd::Datum::copyString("x", &ta));
            // The text looks like a date but is a string datum, and the decoder does not parse
            // strings into dates.
            builder.pushBack("deprecationDate",
                             kemd::Datum::copyString("2030-01-02", &ta));
            bad.adopt(builder.commit());
        }
        EXPECT_EQ(-11, gaxm::CapabilityUtil::addCapabilityFromDatum(
                           &list, bad.datum()));
        EXPECT_FALSE(list.hasCapability("DATED"));
        // An integer is neither an array nor a map: it is handed to the single-record call and
        // fails there.
        EXPECT_EQ(-11, gaxm::CapabilityUtil::addCapabilitiesFromDatum(
                           &list, kemd::Datum::createInteger(3)));

        // An empty array adds nothing and succeeds.
        kemd::DatumArrayBuilder empty(0, &ta);
        records.adopt(empty.commit());
        EXPECT_EQ(0, gaxm::CapabilityUtil::addCapabilitiesFromDatum(
                         &list, records.datum()));
        // FIRST and SECOND are the two records; the duplicate, the failed elements and the empty
        // array added none.
        EXPECT_EQ(2u, list.records().size());
    }
    // Checked outside the block, once the list, the builders and the managed datums have been
    // destroyed.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
