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
#include <string>
#include <utility>

namespace {

using kemd::Datum;

class DatumUtilTest : public ::testing::Test {
  protected:
    kyrma::TestAllocator d_allocator;
    kemd::ManagedDatum   d_error{&d_allocator};
    kemd::ManagedDatum   d_value{&d_allocator};

    // Owns `datum` for the rest of the test and returns it.
    const Datum &own(const Datum &datum)
    {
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
    const Datum &array(std::initializer_list<Datum> values)
    {
        return own(makeArray(values));
    }
    Datum version141()
    {
        return makeArray({Datum::createInteger(1), Datum::createInteger(4),
                          Datum::createInteger(1)});
    }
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
    std::string errorText() const
    {
        EXPECT_EQ(Datum::e_ERROR, d_error.datum().type());
        if (d_error.datum().type() != Datum::e_ERROR) {
            return "(no error)";
        }
        EXPECT_EQ(-1, d_error.datum().theError().code());
        return std::string(d_error.datum().theError().message());
    }

  private:
    std::list<kemd::ManagedDatum> d_owned;  // stable addresses
};

TEST_F(DatumUtilTest, XelvoIdMapHasThreeOrFourEntriesInOrder)
{
    lazt::XelvoId id;
    id.port     = 5000000000LL;
    id.peerport = -2;
    id.conntype = 201;
    d_value.adopt(lazt::DatumUtil::toDatum(id, &d_allocator));
    kemd::DatumMapRef entries = d_value.datum().theMap();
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
    entries = d_value.datum().theMap();
    ASSERT_EQ(4, entries.size());
    EXPECT_EQ("executable", entries[3].key());
    EXPECT_EQ("peer.dll", entries[3].value().theString());
}

TEST_F(DatumUtilTest, SubscriptionStatsAndVersionForms)
{
    lazp::SubscriptionStats stats;
    stats.managerCount = 3;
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
    lazt::Version back;
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&back, d_value.datum(), &d_error));
    EXPECT_EQ(lazt::Version(1, 4, 2), back);
}

TEST_F(DatumUtilTest, VersionReaderNumberRules)
{
    const Datum &mixed = array({Datum::createInteger(1), Datum::createDouble(4.9),
                                Datum::createInteger64(0x100000002LL,
                                                       &d_allocator)});
    lazt::Version version;
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&version, mixed, &d_error));
    EXPECT_EQ(lazt::Version(1, 4, 2), version);  // low 32 bits of 2^32 + 2
    EXPECT_EQ(Datum::e_NIL, d_error.datum().type());

    const Datum &negative = array({Datum::createDouble(-1.9),
                                   Datum::createInteger(0),
                                   Datum::createInteger(-3)});
    ASSERT_EQ(0, lazt::DatumUtil::fromDatum(&version, negative, &d_error));
    EXPECT_EQ(lazt::Version(-1, 0, -3), version);
}

TEST_F(DatumUtilTest, VersionReaderFailures)
{
    const Datum &text = array({string("1"), Datum::createInteger(4),
                               Datum::createInteger(2)});
    lazt::Version version(7, 8, 9);
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&version, text, &d_error));
    EXPECT_EQ("all array elements should be numeric", errorText());
    EXPECT_EQ(lazt::Version(7, 8, 9), version);

    const Datum notThree[] = {
        array({Datum::createInteger(1), Datum::createInteger(4)}),
        Datum::createInteger(1),
    };
    for (const Datum &value : notThree) {
        EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&version, value, &d_error));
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
    for (const auto &f : failures) {
        EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(&card, *f.datum, &d_error));
        EXPECT_EQ(f.expected, errorText());
    }
    // Fields filled before the failure stay.
    EXPECT_EQ("other.dll", card.dllidentity);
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
    const Datum expiration = Datum::createDatetime(
        kemt::Datetime(1970, 1, 1, 0, 0, 1, 234), &d_allocator);
    lazca::CacheItemMetadata metadata(&d_allocator);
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
    EXPECT_EQ(1577836800005LL, metadata.expiration);

    // The key is stored before the size is found missing.
    EXPECT_EQ(-1, lazt::DatumUtil::fromDatum(
                      &metadata,
                      map({{"key", string("kept")},
                           {"filesize", string("5")}}),
                      &d_error));
    EXPECT_EQ("missing elements", errorText());
    EXPECT_EQ("kept", metadata.key);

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
        configuration.bundleSource = 5;
        EXPECT_EQ(c.status,
                  lazt::DatumUtil::fromDatum(
                      &configuration, map({{"bundleSource", c.value}}),
                      &d_error));
        EXPECT_EQ(c.expected, configuration.bundleSource);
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
    EXPECT_EQ(-1, lazt::DatumUtil::setError(&d_error, ""));
    EXPECT_EQ("", errorText());
}

}  // namespace
