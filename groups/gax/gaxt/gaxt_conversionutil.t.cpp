/*
 * Tests the conversions in both directions, with most script values written as JSON text. JSON
 * yields neither dates nor integers, so one test builds its dated map with capabilityToDatum and
 * another turns whole doubles into integers first. Besides the values, the tests pin down which
 * fields have changed when a read fails, as this depends on the order in which members are read.
 */
#include <gaxt_conversionutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Text that cannot be decoded is reported as a test failure, but the test goes on with whatever
// the result holds.
kemd::ManagedDatum json(std::string_view text, kyrma::Allocator *allocator)
{
    kemd::ManagedDatum result(allocator);
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&result, text)) << text;
    return result;
}

// A copy of the map `value` whose integral doubles are integers.
kemd::Datum integralToInteger(const kemd::Datum &value, kyrma::Allocator *a)
{
    kemd::DatumMapOwningKeysBuilder builder(0, 0, a);
    for (const kemd::DatumMapEntry &entry : value.theMap()) {
        const kemd::Datum &v = entry.value();
        // The round trip through int finds whole numbers: 3600.0 comes back equal and becomes the
        // integer 3600, while 1.5 comes back as 1.0 and stays a double.
        if (v.type() == kemd::Datum::e_DOUBLE
            && v.theDouble() == double(int(v.theDouble()))) {
            builder.pushBack(entry.key(),
                             kemd::Datum::createInteger(int(v.theDouble())));
        }
        else {
            // A clone makes the new map independent of the source, which the caller replaces with
            // it.
            builder.pushBack(entry.key(), kemd::Datum::clone(v, a));
        }
    }
    return builder.commit();
}

// The fixed text for a value that is not an error lets a failed search print something readable.
std::string errorText(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_ERROR
               ? std::string(result.datum().theError().message())
               : std::string("(no error)");
}

TEST(ConversionUtilTest, CapabilityReadsThreeRequiredMembersInOrder)
{
    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum value = json(
            R"({"name": "fileDialogs", "owner": "desk"})", &ta);
        // A date cannot come from JSON: add it to a map by hand.
        kemd::ManagedDatum withDate(&ta);
        gaxt::CapabilityEntry in(&ta);
        in.name  = "fileDialogs";
        in.owner = "desk";
        in.deprecationDate = kemt::Date(2031, 5, 6);
        kemd::Datum map;
        // The map is made with the same allocator that withDate uses, as adopt makes withDate
        // responsible for destroying it.
        ASSERT_EQ(0, gaxt::ConversionUtil::capabilityToDatum(&map, &ta, in));
        withDate.adopt(map);

        gaxt::CapabilityEntry out(&ta);
        kemd::ManagedDatum    result(&ta);
        EXPECT_EQ(0, gaxt::ConversionUtil::capabilityFromScript(
                                   &result, &ta, &out, withDate.datum()));
        EXPECT_EQ("fileDialogs", out.name);
        EXPECT_EQ("desk", out.owner);
        EXPECT_EQ(kemt::Date(2031, 5, 6), out.deprecationDate);
        // Success is told by the return code; the result stays nil, as it is written only for a
        // conversion error.
        EXPECT_TRUE((result.datum().type() == kemd::Datum::e_NIL));

        // The map's members and their order.
        const kemd::DatumMapRef entries = withDate.datum().theMap();
        ASSERT_EQ(3, entries.size());
        EXPECT_EQ("name", entries[0].key());
        EXPECT_EQ("owner", entries[1].key());
        EXPECT_EQ("deprecationDate", entries[2].key());
        EXPECT_EQ(kemd::Datum::e_DATE, entries[2].value().type());

        // Without a date: the names read before stay set; -1 and the
        // reader's error.
        gaxt::CapabilityEntry partial(&ta);
        // The JSON value has name and owner but no date, so the third read fails after two fields
        // were assigned.
        EXPECT_EQ(-1, gaxt::ConversionUtil::capabilityFromScript(
                                   &result, &ta, &partial, value.datum()));
        EXPECT_EQ("fileDialogs", partial.name);
        EXPECT_EQ("desk", partial.owner);
        // The search text stops before the received type and so does not depend on how an absent
        // member is described.
        EXPECT_NE(std::string::npos,
                  errorText(result).find("Expected: date but received: "))
            << errorText(result);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// owner is the second read, so a number there fails after name was taken: "x" stays, owner remains
// empty and the date is not reached.
TEST(ConversionUtilTest, CapabilityWithoutOwnerFailsOnTheStringRead)
{
    kyrma::TestAllocator  ta;
    kemd::ManagedDatum    value = json(R"({"name": "x", "owner": 5})", &ta);
    gaxt::CapabilityEntry out(&ta);
    kemd::ManagedDatum    result(&ta);
    EXPECT_EQ(-1, gaxt::ConversionUtil::capabilityFromScript(&result, &ta,
                                                       &out, value.datum()));
    EXPECT_EQ("x", out.name);
    EXPECT_TRUE(out.owner.empty());
    EXPECT_NE(std::string::npos,
              errorText(result).find("Expected: string but received: "))
        << errorText(result);
    // An absent owner fails just like one of the wrong type. The result still holds the earlier
    // error here and is used again.
    kemd::ManagedDatum missing = json(R"({"name": "x"})", &ta);
    EXPECT_EQ(-1, gaxt::ConversionUtil::capabilityFromScript(&result, &ta,
                                                      &out, missing.datum()));
}

TEST(ConversionUtilTest, CacheOptionsOverwriteOnlyWhatIsPresent)
{
    // Each row starts from useUserCache true, overwrite false and expiration 77, so a value that
    // differs must come from the JSON. With {"overwrite": true, "useUserCache": 1} overwrite stays
    // false, because useUserCache is read first whatever the order in the text. With a bad
    // expiration overwrite is already true, because it is read before.
    const struct {
        const char  *json;
        bool         useUserCache, overwrite;
        std::int64_t expiration;
        const char  *error;  // part of the error text, or "" for none
    } rows[] = {
        {"{}", true, false, 77, ""},
        {R"({"useUserCache": false})", false, false, 77, ""},
        {R"({"overwrite": true, "expiration": 3600})", true, true, 3600, ""},
        {R"({"expiration": -5})", true, false, -5, ""},
        {R"({"expiration": 2147483647})", true, false, 2147483647, ""},
        {R"({"expiration": 1.5})", true, false, 77,
         "Expected: integer but received: "},
        {R"({"overwrite": true, "useUserCache": 1})", true, false, 77,
         "Expected: bool but received: "},
        {R"({"overwrite": true, "expiration": "x"})", true, true, 77,
         "Expected: integer but received: "},
    };
    for (const auto &row : rows) {
        // A new allocator for each row ties a leak to the JSON text printed with it.
        kyrma::TestAllocator ta;
        {
            kemd::ManagedDatum value = json(row.json, &ta);
            // JSON numbers read as doubles; scripts pass whole numbers of
            // 32 bits as integers, so integral ones become integers here.
            value.adopt(integralToInteger(value.datum(), &ta));
            gaxt::CacheOptions options;
            options.useUserCache = true;
            options.expiration   = 77;
            kemd::ManagedDatum result(&ta);
            // Goes through the member function, which covers the forwarding as well as the reader
            // behind it.
            options.fromValue(&result, value.datum());
            EXPECT_EQ(row.useUserCache, options.useUserCache) << row.json;
            EXPECT_EQ(row.overwrite, options.overwrite) << row.json;
            EXPECT_EQ(row.expiration, options.expiration) << row.json;
            // An empty error text stands for a row that must succeed and leave the result nil.
            if (*row.error) {
                EXPECT_NE(std::string::npos, errorText(result).find(row.error))
                    << row.json << ": " << errorText(result);
            }
            else {
                EXPECT_TRUE((result.datum().type() == kemd::Datum::e_NIL)) << row.json;
            }
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << row.json;
    }
}

}  // close unnamed namespace
