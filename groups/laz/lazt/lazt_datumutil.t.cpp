/*
 * Checks the conversions between datums and the host link's value types: map and array writers,
 * whole-value readers, field readers and epoch arithmetic. Test cases build their input datums
 * through the fixture, call a converter, and compare the returned status, the filled object and
 * the text left in the shared error result. Datums handed to the fixture's owning helper stay
 * alive until the test ends, while the other builders return unowned datums meant to go into an
 * enclosing array or map. Because a successful call leaves the error result alone, its text
 * describes the latest failure and is read right after a failing call.
 */
#include <lazt_datumutil.h>

#include <lazca_cacheitemmetadata.h>
#include <lazp_subscriptionstats.h>
#include <lazt_dllcard.h>
#include <lazt_quintarconfiguration.h>
#include <lazt_version.h>
#include <lazt_xelvoid.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kyrma_testallocator.h>
#include <meft_datumconversionutil.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <list>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Common state of the tests. The allocator is declared before everything that holds memory from
// it, so it is destroyed last, after the managed datums and the owned list have given their memory
// back. Keep that order when adding members.
class DatumUtilTest : public ::testing::Test {
  protected:
    kyrma::TestAllocator d_allocator;
    // Starts as a nil datum and is never reset between calls. A failing call replaces it and a
    // successful one leaves it, so after a failure followed by a success it still holds the
    // earlier failure.
    kemd::ManagedDatum   d_error{&d_allocator};
    kemd::ManagedDatum   d_value{&d_allocator};

    // Owns `datum` for the rest of the test and returns it.
    const Datum &own(const Datum &datum)
    {
        // The list node is created first and the datum adopted in place, so the returned reference
        // points into the node itself and later calls do not disturb it.
        d_owned.emplace_back(&d_allocator);
        d_owned.back().adopt(datum);
        return d_owned.back().datum();
    }
    // An array that the caller (or the map it goes into) owns.
    Datum makeArray(std::initializer_list<Datum> values)
    {
        kemd::DatumArrayBuilder builder(0, &d_allocator);
        builder.append(values.begin(), int(values.size()));
        return builder.commit();
    }
    // The result already belongs to the fixture, so it must not also be put into another array or
    // map, which would give it two owners. Use makeArray for nested arrays.
    const Datum &array(std::initializer_list<Datum> values)
    {
        return own(makeArray(values));
    }
    // Returns the array 1, 4, 1 without registering it with the fixture, because its callers place
    // it in a map that takes it over. Each map needs a fresh call.
    Datum version141()
    {
        return makeArray({Datum::createInteger(1), Datum::createInteger(4),
                          Datum::createInteger(1)});
    }
    // Keeps the entries in the order given and commits without sorting, so the map is not flagged
    // sorted and readers scan it. The values pass to the map, and the map itself to the fixture.
    const Datum &map(std::initializer_list<std::pair<const char *, Datum>> entries)
    {
        kemd::DatumMapBuilder builder(0, &d_allocator);
        for (const auto &entry : entries) {
            builder.pushBack(entry.first, entry.second);
        }
        return own(builder.commit());
    }
    Datum string(const char *text)
    {
        return Datum::copyString(text, &d_allocator);
    }
    // Returns the message of the current error and, on the way, checks that the code is -1, so
    // callers need to compare only the text.
    std::string errorText() const
    {
        EXPECT_EQ(Datum::e_ERROR, d_error.datum().type());
        // EXPECT does not end the function, and ASSERT cannot be used where a value is returned,
        // so this explicit exit keeps the code below from reading an error out of a datum of
        // another type.
        if (d_error.datum().type() != Datum::e_ERROR) {
            return "(no error)";
        }
        EXPECT_EQ(-1, d_error.datum().theError().code());
        return std::string(d_error.datum().theError().message());
    }

  private:
    // The failure tables keep pointers to these datums while their later rows are still adding
    // more. A vector could reallocate and leave those pointers dangling; a list never moves its
    // nodes.
    std::list<kemd::ManagedDatum> d_owned;  // stable addresses
};

TEST_F(DatumUtilTest, XelvoIdMapHasThreeOrFourEntriesInOrder)
{
    lazt::XelvoId id;
    // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so narrowing the port at
    // some step would change the number and fail the comparison.
    id.port     = 5000000000LL;
    id.peerport = -2;
    id.conntype = 201;
    d_value.adopt(lazt::DatumUtil::toDatum(id, &d_allocator));
    kemd::DatumMapRef entries = d_value.datum().theMap();
    // No executable has been set, so the key is left out rather than written as null. The
    // assertion is fatal because the indexing below relies on the count.
    ASSERT_EQ(3, entries.size());
    EXPECT_EQ("port", entries[0].key());
    EXPECT_EQ(Datum::e_INTEGER64, entries[0].value().type());
    EXPECT_EQ(5000000000LL, entries[0].value().theInteger64());
    EXPECT_EQ("peerport", entries[1].key());
    EXPECT_EQ(-2, entries[1].value().theInteger64());
    EXPECT_EQ("conntype", entries[2].key());
    EXPECT_EQ(Datum::e_INTEGER, entries[2].value().type());
    EXPECT_EQ(201, entries[2].value().theInteger());

    id.executable.emplace("peer.dll");
    d_value.adopt(lazt::DatumUtil::toDatum(id, &d_allocator));
    // The map reference taken earlier describes the datum that was just replaced, so it has to be
    // taken again before the entries are read.
    entries = d_value.datum().theMap();
    ASSERT_EQ(4, entries.size());
    EXPECT_EQ("executable", entries[3].key());
    EXPECT_EQ("peer.dll", entries[3].value().theString());
}

TEST_F(DatumUtilTest, SubscriptionStatsAndVersionForms)
{
    lazp::SubscriptionStats stats;
    stats.managerCount = 3;
    // 2^40 does not fit in 32 bits, which shows that the tick count travels as a 64-bit value
    // while the manager count is a plain INTEGER.
    stats.totalTicks   = 1LL << 40;
    d_value.adopt(lazt::DatumUtil::toDatum(stats, &d_allocator));
    kemd::DatumMapRef entries = d_value.datum().theMap();
    ASSERT_EQ(2, entries.size());
    EXPECT_EQ("totalTicks", entries[0].key());
    EXPECT_EQ(1LL << 40, entries[0].value().theInteger64());
    EXPECT_EQ("managerCount", entries[1].key());
    EXPECT_EQ(3, entries[1].value().theInteger());

    d_value.adopt(lazt::DatumUtil::toDatum(lazt::Version(1, 4, 2),
                                           &d_allocator));
    kemd::DatumArrayRef parts = d_value.datum().theArray();
    ASSERT_EQ(3, parts.length());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Datum::e_INTEGER, parts[i].type());
    }
    // Feeds the written array back through the reader, so the two directions are held to the same
    // element order and number kinds.
    lazt::Version back;
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&back, d_value.datum(), &d_error));
    EXPECT_EQ(lazt::Version(1, 4, 2), back);
}

TEST_F(DatumUtilTest, VersionReaderNumberRules)
{
    // One element of each accepted number kind: 1 is taken as it is, 4.9 is cut to 4, and
    // 0x100000002, which is 2^32 + 2, keeps its low 32 bits and gives 2.
    const Datum &mixed = array({Datum::createInteger(1), Datum::createDouble(4.9),
                                Datum::createInteger64(0x100000002LL,
                                                       &d_allocator)});
    lazt::Version version;
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&version, mixed, &d_error));
    EXPECT_EQ(lazt::Version(1, 4, 2), version);  // low 32 bits of 2^32 + 2
    EXPECT_EQ(Datum::e_NIL, d_error.datum().type());

    // Negative input separates truncation from rounding down: -1.9 becomes -1, where a floor would
    // give -2. Negative parts are accepted and not treated as errors.
    const Datum &negative = array({Datum::createDouble(-1.9),
                                   Datum::createInteger(0),
                                   Datum::createInteger(-3)});
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&version, negative, &d_error));
    EXPECT_EQ(lazt::Version(-1, 0, -3), version);
}

TEST_F(DatumUtilTest, VersionReaderFailures)
{
    // The length is right, so the element check is what fails. A STRING holding a digit is not
    // parsed as a number.
    const Datum &text = array({string("1"), Datum::createInteger(4),
                               Datum::createInteger(2)});
    // Three distinct non-zero parts, so that a store made on a failing path would be visible in
    // the comparisons below.
    lazt::Version version(7, 8, 9);
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&version, text, &d_error));
    EXPECT_EQ("all array elements should be numeric", errorText());
    EXPECT_EQ(lazt::Version(7, 8, 9), version);

    // An array of the wrong length and a datum that is no array at all must both end in the same
    // kind of type error.
    const Datum notThree[] = {
        array({Datum::createInteger(1), Datum::createInteger(4)}),
        Datum::createInteger(1),
    };
    for (const Datum &value : notThree) {
        EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&version, value, &d_error));
        // The expected text comes from the data layer's own printer, so its wording can change
        // without breaking this test; only the name 3-array is fixed here.
        std::ostringstream expected;
        meft::DatumConversionUtil::printTypeError(expected, "3-array", value);
        EXPECT_EQ(expected.str(), errorText());
        EXPECT_NE(std::string::npos, errorText().find("3-array"));
        EXPECT_EQ(lazt::Version(7, 8, 9), version);
    }
}

TEST_F(DatumUtilTest, DllCardReader)
{
    lazt::DllCard card(&d_allocator);
    // The version entry comes before the identity in the map, although the reader needs the
    // identity first: fields are found by key, not by position.
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(
                     &card,
                     map({{"lazversion", version141()},
                          {"dllidentity", string("peer.dll")}}),
                     &d_error));
    EXPECT_EQ("peer.dll", card.dllidentity);
    EXPECT_EQ(lazt::Version(1, 4, 1), card.version);

    const struct {
        const Datum *datum;
        const char  *expected;
    } failures[] = {
        {&array({}), "not a map"},
        {&map({{"lazversion", version141()}}), "no dllidentity"},
        {&map({{"dllidentity", Datum::createInteger(3)}}), "no dllidentity"},
        {&map({{"dllidentity", string("other.dll")}}), "no lazversion"},
    };
    // The rows run in order and share one card. The last row is the only one with a readable
    // identity, and the check after the loop expects that identity to have been stored, so a new
    // row must not be added after it carelessly.
    for (const auto &f : failures) {
        EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&card, *f.datum, &d_error));
        EXPECT_EQ(f.expected, errorText());
    }
    // Fields filled before the failure stay.
    EXPECT_EQ("other.dll", card.dllidentity);
    // The identity is valid and gets stored, then the one-element version array fails. The error
    // is the version reader's own, passed on unchanged instead of being reported as a missing
    // version.
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(
                      &card,
                      map({{"dllidentity", string("third.dll")},
                           {"lazversion", makeArray({Datum::createInteger(1)})}}),
                      &d_error));
    EXPECT_NE(std::string::npos, errorText().find("3-array"));
    EXPECT_EQ("third.dll", card.dllidentity);
}

TEST_F(DatumUtilTest, CacheItemMetadataReader)
{
    // One second and 234 milliseconds after the epoch, so the expected expiration is 1 * 1000 +
    // 234 = 1234.
    const Datum expiration = Datum::createDatetime(
        kemt::Datetime(1970, 1, 1, 0, 0, 1, 234), &d_allocator);
    lazca::CacheItemMetadata metadata(&d_allocator);
    // 1e10 + 0.5 is exact as a double and too large for 32 bits. The reader drops the half and
    // must deliver 10000000000 through a 64-bit conversion.
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(
                     &metadata,
                     map({{"key", string("item")},
                          {"filesize", Datum::createDouble(1e10 + 0.5)},
                          {"expiration", expiration}}),
                     &d_error));
    EXPECT_EQ("item", metadata.key);
    EXPECT_EQ(10000000000LL, metadata.fileSize);
    EXPECT_EQ(1234, metadata.expiration);

    const Datum later = Datum::createDatetime(
        kemt::Datetime(2020, 1, 1, 0, 0, 0, 5), &d_allocator);
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(
                     &metadata,
                     map({{"key", string("k")},
                          {"filesize", Datum::createInteger(5)},
                          {"expiration", later}}),
                     &d_error));
    // 2020-01-01 is 18262 days after the epoch: 18262 * 86400 = 1577836800 seconds, times 1000,
    // plus the 5 milliseconds.
    EXPECT_EQ(1577836800005LL, metadata.expiration);

    // The key is stored before the size is found missing.
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(
                      &metadata,
                      map({{"key", string("kept")},
                           {"filesize", string("5")}}),
                      &d_error));
    EXPECT_EQ("missing elements", errorText());
    EXPECT_EQ("kept", metadata.key);

    // The first map has no key entry; the second has every entry but gives the expiration as a
    // number. An absent entry and one of the wrong kind are reported with the same text.
    const Datum *failures[] = {
        &map({{"filesize", Datum::createInteger(5)}}),
        &map({{"key", string("k")}, {"filesize", Datum::createInteger(5)},
              {"expiration", Datum::createInteger(5)}}),
    };
    for (const Datum *failure : failures) {
        EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&metadata, *failure,
                                                 &d_error));
        EXPECT_EQ("missing elements", errorText());
    }
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&metadata,
                                             Datum::createInteger(1),
                                             &d_error));
    EXPECT_EQ("not a map", errorText());
}

TEST_F(DatumUtilTest, QuintarConfigurationReader)
{
    // The value is converted before its range is checked, so 1.7 becomes 1 and passes, while 2 and
    // -1 are out of range. A BOOLEAN is not a number and counts as missing, not as a bad value.
    const struct {
        Datum       value;
        int         status;
        int         expected;
        const char *error;
    } cases[] = {
        {Datum::createDouble(1.0), 0, 1, ""},
        {Datum::createInteger(0), 0, 0, ""},
        {Datum::createDouble(1.7), 0, 1, ""},
        {Datum::createInteger(2), -1, 5, "bad bundleSource"},
        {Datum::createInteger(-1), -1, 5, "bad bundleSource"},
        {Datum::createBoolean(true), -1, 5, "missing elements"},
    };
    for (const auto &c : cases) {
        lazt::QuintarConfiguration configuration;
        // 5 lies outside the accepted 0 and 1, so finding it afterwards proves that a failed read
        // stored nothing.
        configuration.bundleSource = 5;
        EXPECT_EQ(c.status,
                  lazt::DatumUtil::fromDatum(
                      &configuration, map({{"bundleSource", c.value}}),
                      &d_error));
        EXPECT_EQ(c.expected, configuration.bundleSource);
        // The text is compared only for failing rows, since a success writes no error and the
        // result could still hold the one from an earlier row.
        if (c.status != 0) {
            EXPECT_EQ(c.error, errorText());
        }
    }
    lazt::QuintarConfiguration configuration;
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&configuration, map({}),
                                             &d_error));
    EXPECT_EQ("missing elements", errorText());
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&configuration, array({}),
                                             &d_error));
    EXPECT_EQ("not a map", errorText());
}

TEST_F(DatumUtilTest, SetErrorWithEmptyTextIsCodeOnly)
{
    // The call returns -1 as for other messages, so readers can return its result directly. The
    // code is still stored; only the message is empty.
    EXPECT_EQ(-1, lazt::DatumUtil::setError(&d_error, ""));
    EXPECT_EQ("", errorText());
}

TEST_F(DatumUtilTest, CacheItemListReader)
{
    const Datum expiration = Datum::createDatetime(
        kemt::Datetime(1970, 1, 1, 0, 0, 2, 0), &d_allocator);
    const Datum item = map({{"key", string("a")},
                            {"filesize", Datum::createInteger(3)},
                            {"expiration", expiration}});
    // An array owns its elements: each gets its own copy.
    auto copy = [&] { return Datum::clone(item, &d_allocator); };
    std::vector<lazca::CacheItemMetadata> items;
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&items, array({copy(), copy()}),
                                            &d_error));
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("a", items[1].key);
    EXPECT_EQ(3, items[1].fileSize);
    EXPECT_EQ(2000, items[1].expiration);

    // The list still holds two items from the call above, so this also shows that an empty array
    // shrinks it to nothing.
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&items, array({}), &d_error));
    EXPECT_TRUE(items.empty());

    // The list is sized first; the bad second element ends the conversion.
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(
                      &items, array({copy(), Datum::createInteger(1), copy()}),
                      &d_error));
    EXPECT_EQ("not a map", errorText());
    // The size is that of the input array even though conversion stopped at index 1, so after a
    // failure it does not tell how many items were converted.
    EXPECT_EQ(3u, items.size());
    EXPECT_EQ("a", items[0].key);

    // The item itself is a valid map, but the list reader does not accept a single item in place
    // of an array.
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&items, item, &d_error));
    std::ostringstream expected;
    meft::DatumConversionUtil::printTypeError(expected, "array", item);
    EXPECT_EQ(expected.str(), errorText());
}

TEST_F(DatumUtilTest, NameListReader)
{
    std::vector<std::string> names;
    // An empty string is an ordinary element and is kept, not skipped or rejected.
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&names, array({string("hv2.user"), string("")}),
                                            &d_error));
    EXPECT_EQ((std::vector<std::string>{"hv2.user", ""}), names);

    // The first element that is not a string ends the conversion; its
    // index is in the error's path.
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(
                      &names, array({string("a"), string("b"), Datum::createInteger(7)}),
                      &d_error));
    // Two strings precede the number, so the path must name the zero-based index 2. The next check
    // looks for the expected kind in the same text.
    EXPECT_NE(std::string::npos, errorText().find("[2]")) << errorText();
    EXPECT_NE(std::string::npos, errorText().find("string")) << errorText();

    const Datum notList = string("hv2.user");
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&names, notList, &d_error));
    std::ostringstream expected;
    meft::DatumConversionUtil::printTypeError(expected, "array", notList);
    EXPECT_EQ(expected.str(), errorText());
}

TEST_F(DatumUtilTest, ExactFieldReadersAcceptOnlyTheirKind)
{
    const Datum when = Datum::createDatetime(
        kemt::Datetime(2001, 2, 3, 4, 5, 6, 7), &d_allocator);
    // One entry for each kind the readers tell apart, with values that expose the conversion: -3.9
    // for truncation and 0x100000005, which is 2^32 + 5, for the low 32 bits.
    const Datum &document =
        map({{"b", Datum::createBoolean(true)},
             {"i", Datum::createInteger(-7)},
             {"d", Datum::createDouble(-3.9)},
             {"l", Datum::createInteger64(0x100000005LL, &d_allocator)},
             {"s", string("text")},
             {"t", when}});
    const kemd::DatumMapRef fields = document.theMap();

    // Every reader against every key: which succeed.
    const struct {
        // The exact readers do not widen or narrow: an INTEGER is refused by getInt64 and an
        // INTEGER64 by getInt. Only getIntNumeric accepts all three number kinds.
        const char *key;
        bool        getBool, getInt, getIntNumeric, getInt64, getString,
                    getDatetime;
    } cases[] = {
        {"b", 1, 0, 0, 0, 0, 0},
        {"i", 0, 1, 1, 0, 0, 0},
        {"d", 0, 0, 1, 0, 0, 0},
        {"l", 0, 0, 1, 1, 0, 0},
        {"s", 0, 0, 0, 0, 1, 0},
        {"t", 0, 0, 0, 0, 0, 1},
        {"absent", 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        bool             b = false;
        int              i = 99;
        std::int64_t     l = 99;
        std::string      s = "untouched";
        std::string_view v;
        kemt::Datetime   t;
        EXPECT_EQ(c.getBool, lazt::DatumUtil::getBool(fields, c.key, &b)) << c.key;
        EXPECT_EQ(c.getInt, lazt::DatumUtil::getInt(fields, c.key, &i)) << c.key;
        // The preceding getInt call may have stored a value, so the marker is put back before the
        // check that a refused getIntNumeric leaves its result alone.
        i = 99;
        EXPECT_EQ(c.getIntNumeric,
                  lazt::DatumUtil::getIntNumeric(fields, c.key, &i)) << c.key;
        if (!c.getIntNumeric) {
            EXPECT_EQ(99, i) << c.key;
        }
        EXPECT_EQ(c.getInt64, lazt::DatumUtil::getInt64(fields, c.key, &l)) << c.key;
        EXPECT_EQ(c.getString, lazt::DatumUtil::getString(fields, c.key, &s)) << c.key;
        // Shares the column of getString, because both accept the same kind and differ only in
        // whether the bytes are copied.
        EXPECT_EQ(c.getString, lazt::DatumUtil::getStringRef(fields, c.key, &v)) << c.key;
        EXPECT_EQ(c.getDatetime, lazt::DatumUtil::getDatetime(fields, c.key, &t)) << c.key;
    }

    bool b = false;
    ASSERT_TRUE(lazt::DatumUtil::getBool(fields, "b", &b));
    EXPECT_TRUE(b);
    int i = 0;
    ASSERT_TRUE(lazt::DatumUtil::getInt(fields, "i", &i));
    EXPECT_EQ(-7, i);
    ASSERT_TRUE(lazt::DatumUtil::getIntNumeric(fields, "d", &i));
    EXPECT_EQ(-3, i) << "truncated toward zero";
    ASSERT_TRUE(lazt::DatumUtil::getIntNumeric(fields, "l", &i));
    EXPECT_EQ(5, i) << "the low 32 bits";
    std::int64_t l = 0;
    ASSERT_TRUE(lazt::DatumUtil::getInt64(fields, "l", &l));
    EXPECT_EQ(0x100000005LL, l);
    // Selects the overload for strings with a memory resource, here backed by the test allocator.
    std::pmr::string s(&d_allocator);
    ASSERT_TRUE(lazt::DatumUtil::getString(fields, "s", &s));
    EXPECT_EQ("text", s);
    std::string_view v;
    ASSERT_TRUE(lazt::DatumUtil::getStringRef(fields, "s", &v));
    // Compares addresses, not contents: the view must point at the very bytes held by the datum,
    // so it may be used only while the document lives.
    EXPECT_EQ(fields.find("s")->theString().data(), v.data()) << "no copy";
    kemt::Datetime t;
    ASSERT_TRUE(lazt::DatumUtil::getDatetime(fields, "t", &t));
    EXPECT_EQ(kemt::Datetime(2001, 2, 3, 4, 5, 6, 7), t);
}

TEST_F(DatumUtilTest, ReadersSearchSortedMapsAndScanOthers)
{
    // Keys out of order, so a binary search of the unsorted map would miss.
    kemd::DatumMapBuilder unsorted(0, &d_allocator);
    unsorted.pushBack("z", Datum::createInteger(1));
    unsorted.pushBack("a", Datum::createInteger(2));
    unsorted.pushBack("m", Datum::createInteger(3));
    const Datum &scanned = own(unsorted.commit());
    kemd::DatumMapBuilder sorted(0, &d_allocator);
    sorted.pushBack("z", Datum::createInteger(1));
    sorted.pushBack("a", Datum::createInteger(2));
    sorted.pushBack("m", Datum::createInteger(3));
    const Datum &searched = own(sorted.sortAndCommit());
    // Confirms that the two documents really differ in the flag; otherwise both loops below would
    // take the same search path and prove nothing about the other.
    ASSERT_FALSE(scanned.theMap().isSorted());
    ASSERT_TRUE(searched.theMap().isSorted());
    for (const Datum *document : {&scanned, &searched}) {
        int value = 0;
        ASSERT_TRUE(lazt::DatumUtil::getInt(document->theMap(), "a", &value));
        EXPECT_EQ(2, value);
        // In the order z, a, m, a binary search for z would go right from a, then right from m,
        // and end without a match. Finding 1 in both documents shows that the flag is obeyed.
        ASSERT_TRUE(lazt::DatumUtil::getInt(document->theMap(), "z", &value));
        EXPECT_EQ(1, value);
    }
}

TEST_F(DatumUtilTest, NullableReaders)
{
    const Datum &document =
        map({{"s", string("text")},
             {"n", Datum::createInteger(5)},
             {"d", Datum::createDouble(-2.5)},
             {"i", Datum::createInteger(-4)},
             {"l", Datum::createInteger64(1LL << 40, &d_allocator)},
             {"v", version141()},
             {"v4", makeArray({Datum::createInteger(1), Datum::createInteger(2),
                               Datum::createInteger(3),
                               Datum::createInteger(4)})}});
    const kemd::DatumMapRef fields = document.theMap();

    // The three outcomes are chained on one variable: the first call replaces the old text, the
    // refused number must leave that new text, and the absent key then clears it to null.
    std::optional<std::string> text("before");
    EXPECT_TRUE(lazt::DatumUtil::getNullableString(fields, "s", &text));
    EXPECT_EQ(std::optional<std::string>("text"), text);
    EXPECT_FALSE(lazt::DatumUtil::getNullableString(fields, "n", &text));
    EXPECT_EQ(std::optional<std::string>("text"), text) << "untouched";
    EXPECT_TRUE(lazt::DatumUtil::getNullableString(fields, "absent", &text));
    EXPECT_FALSE(text.has_value());

    // Doubles are cut toward zero, so -2.5 gives -2, and 2^40 comes through whole. The STRING row
    // fails yet expects a non-null 0, unlike the absent key, which succeeds with null.
    const struct {
        const char                 *key;
        bool                        ok;
        std::optional<std::int64_t> expected;
    } numbers[] = {
        {"d", true, -2},
        {"i", true, -4},
        {"l", true, 1LL << 40},
        {"s", false, 0},  // non-null 0, not the previous value
        {"absent", true, std::nullopt},
    };
    for (const auto &c : numbers) {
        // Starts non-null and unlike every expected value, so each row shows that the reader
        // itself produced the 0, the null or the number.
        std::optional<std::int64_t> value(77);
        EXPECT_EQ(c.ok, lazt::DatumUtil::getNullableInt64(fields, c.key, &value))
            << c.key;
        EXPECT_EQ(c.expected, value) << c.key;
    }

    std::optional<lazt::Version> version(lazt::Version(9, 9, 9));
    EXPECT_TRUE(lazt::DatumUtil::getNullableVersion(fields, "v", &version));
    EXPECT_EQ(std::optional<lazt::Version>(lazt::Version(1, 4, 1)), version);
    // The first three elements would make a valid version, but the length must be exactly three.
    // Unlike the nullable string reader, a failure here clears the previous value.
    EXPECT_FALSE(lazt::DatumUtil::getNullableVersion(fields, "v4", &version));
    EXPECT_FALSE(version.has_value());
    // The failed call has just cleared the result, so it is given a value again; without that the
    // next null check would pass even if nothing were written.
    version = lazt::Version(9, 9, 9);
    EXPECT_FALSE(lazt::DatumUtil::getNullableVersion(fields, "s", &version));
    EXPECT_FALSE(version.has_value());
    version = lazt::Version(9, 9, 9);
    EXPECT_TRUE(lazt::DatumUtil::getNullableVersion(fields, "absent", &version));
    EXPECT_FALSE(version.has_value());
}

TEST_F(DatumUtilTest, EpochConversions)
{
    // In the second row 999 milliseconds count and 999 microseconds are dropped: 1 * 1000 + 999 =
    // 1999. In the last row the whole second is 23:59:59, or -1, and the milliseconds are added to
    // it: -1 * 1000 + 500 = -500.
    const struct {
        kemt::Datetime value;
        std::int64_t   seconds;
        std::int64_t   milliseconds;
    } cases[] = {
        {kemt::Datetime(1970, 1, 1), 0, 0},
        {kemt::Datetime(1970, 1, 1, 0, 0, 1, 999, 999), 1, 1999},
        {kemt::Datetime(2020, 1, 1, 0, 0, 0, 5), 1577836800, 1577836800005LL},
        {kemt::Datetime(1969, 12, 31, 23, 59, 59, 500), -1, -500},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.seconds, lazt::DatumUtil::toEpochSeconds(c.value)) << c.value;
        EXPECT_EQ(c.milliseconds, lazt::DatumUtil::toEpochMilliseconds(c.value))
            << c.value;
    }
    EXPECT_EQ(kemt::Datetime(2020, 1, 1),
              lazt::DatumUtil::fromEpochSeconds(1577836800));
    // Negative seconds step back from the epoch, so -1 lands on the last second of 1969. The
    // result has no fraction, since only whole seconds are passed in.
    EXPECT_EQ(kemt::Datetime(1969, 12, 31, 23, 59, 59),
              lazt::DatumUtil::fromEpochSeconds(-1));
    EXPECT_EQ(kemt::Datetime(1970, 1, 1), lazt::DatumUtil::fromEpochSeconds(0));
}

}  // namespace
