/*
 * Checks the two conversions of TimeZoneUtilImp, UTC to local time and local time to a resolved
 * local time, against tables of expected values. Two loaders feed a ZoneinfoCache: one builds
 * small zones in memory, so its tests do not depend on the machine, and the other parses the
 * system's zone files, with its test skipped when they cannot be loaded. The table helpers run one
 * conversion per row and report the row's source line. Log texts reach the failure test through a
 * global vector, filled by a handler that the test installs and later takes out.
 */
#include <koftzo_timezoneutilimp.h>

#include <koftzo_loader.h>
#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfobinaryreader.h>
#include <koftzo_zoneinfocache.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_epochutil.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using koftzo::LocalTimeDescriptor;
using koftzo::LocalTimeValidity;
using koftzo::TimeZoneUtilImp;
using koftzo::Zoneinfo;
using kemt::Datetime;
using kemt::DatetimeTz;

// The handler's signature has no room for a context pointer, so the texts go to a global. The
// failure test clears it before each group of calls whose messages it counts.
std::vector<std::string> g_infos;

void captureInfo(int severity, const char *, int, const char *text)
{
    // Other severities are dropped, so a warning or an error logged along the way does not upset
    // the message counts.
    if (severity == kyrs::LogSeverity::e_INFO) {
        g_infos.push_back(text);
    }
}

// Zoneinfo::addTransition takes seconds since 1970-01-01, while the zones below are easier to read
// as dates.
std::int64_t seconds(const Datetime &d)
{
    return kemt::EpochUtil::convertToSeconds(d);
}

// Hand-built zones, each starting at 0001-01-01.
class BuiltLoader : public koftzo::Loader {
  public:
    // Returns 0 and fills in the zone for a known name, or 1 with the result untouched for
    // another. The failure test expects that 1 to come back from the conversions and to appear in
    // the log text.
    int loadTimeZone(Zoneinfo *result, const char *id) override
    {
        const std::string name(id);
        // Starting at the earliest date gives the zone rules for the whole range of Datetime.
        const std::int64_t first = seconds(Datetime(1, 1, 1));
        const LocalTimeDescriptor est(-18000, false, "EST");
        const LocalTimeDescriptor edt(-14400, true, "EDT");
        if (name == "Test/Forward") {   // -5 h to -4 h at 2024-03-10T07Z
            result->addTransition(first, est);
            // 07:00Z is 02:00 at -5 h and 03:00 at -4 h, so local times from 02:00 up to 03:00 do
            // not occur that day.
            result->addTransition(seconds(Datetime(2024, 3, 10, 7)), edt);
        }
        else if (name == "Test/Back") {   // -4 h to -5 h at 2024-11-03T06Z
            result->addTransition(first, edt);
            // 06:00Z is 02:00 at -4 h and 01:00 at -5 h, so local times from 01:00 up to 02:00
            // occur twice.
            result->addTransition(seconds(Datetime(2024, 11, 3, 6)), est);
        }
        else if (name == "Test/Year") {   // forward, back, forward
            result->addTransition(first, est);
            result->addTransition(seconds(Datetime(2024, 3, 10, 7)), edt);
            result->addTransition(seconds(Datetime(2024, 11, 3, 6)), est);
            result->addTransition(seconds(Datetime(2025, 3, 9, 7)), edt);
        }
        else if (name == "Test/Odd") {   // -4:56:02, not whole minutes
            // 4 * 3600 + 56 * 60 + 2 = 17762 seconds. Divided by 60 this is 296 whole minutes with
            // 2 seconds over, and the tables expect -296.
            result->addTransition(first,
                                  LocalTimeDescriptor(-17762, false, "LMT"));
            result->addTransition(seconds(Datetime(2000, 6, 1)),
                                  LocalTimeDescriptor(19800, false, "IST"));
        }
        else if (name == "Test/Single") {
            result->addTransition(first, LocalTimeDescriptor(3600, false,
                                                             "CET"));
        }
        else if (name == "Test/Minus") {
            // The mirror image of Test/Single: with a negative offset, times near the ends of the
            // Datetime range leave it in the opposite direction.
            result->addTransition(first, LocalTimeDescriptor(-3600, false,
                                                             "M1"));
        }
        else {
            return 1;                                                 // RETURN
        }
        result->setIdentifier(id);
        return 0;
    }
};

// Zones from the system's zoneinfo folder (absent on some machines).
class SystemLoader : public koftzo::Loader {
  public:
    int loadTimeZone(Zoneinfo *result, const char *id) override
    {
        std::ifstream in(std::string("/usr/share/zoneinfo/") + id,
                         std::ios::binary);
        if (!in) {
            return 1;                                                 // RETURN
        }
        const int rc = koftzo::ZoneinfoBinaryReader::read(result, in);
        if (rc == 0) {
            result->setIdentifier(id);
        }
        // The reader's own negative codes are folded into 2, which keeps them apart from the 1 of
        // a file that cannot be opened.
        return rc == 0 ? 0 : 2;
    }
};

// One row of a UTC table. The line field holds the row's __LINE__, since a failure inside the
// helper's loop would otherwise show the same source line whichever row it came from. The offset
// is in minutes, as DatetimeTz takes it, not in seconds as in LocalTimeDescriptor.
struct UtcCase {
    int         line;
    const char *zone;
    Datetime    utc;
    Datetime    local;
    int         offset;
};

void checkUtcCases(koftzo::ZoneinfoCache *cache,
                   const std::vector<UtcCase> &cases)
{
    for (const UtcCase &c : cases) {
        DatetimeTz result;
        // A failed ASSERT_EQ leaves this helper at once, so the remaining rows are not run. A
        // wrong value is caught by EXPECT_EQ, which lets the loop go on.
        ASSERT_EQ(0, TimeZoneUtilImp::convertUtcToLocalTime(&result, c.zone,
                                                            c.utc, cache))
            << "line " << c.line;
        EXPECT_EQ(DatetimeTz(c.local, c.offset), result) << "line " << c.line;
    }
}

// One row of a local-time table. The resolved time differs from the local one just in the
// e_INVALID rows, where the local time falls in a gap and is moved forward.
struct LocalCase {
    int                     line;
    const char             *zone;
    Datetime                local;
    LocalTimeValidity::Enum validity;
    Datetime                resolved;
    int                     offset;
};

void checkLocalCases(koftzo::ZoneinfoCache *cache,
                     const std::vector<LocalCase> &cases)
{
    for (const LocalCase &c : cases) {
        DatetimeTz              result;
        // Set anew for each row, so a value left from the row before cannot satisfy the check.
        LocalTimeValidity::Enum validity = LocalTimeValidity::e_UNIQUE;
        ASSERT_EQ(0, TimeZoneUtilImp::resolveLocalTime(&result, &validity,
                                                       c.local, c.zone,
                                                       cache))
            << "line " << c.line;
        EXPECT_EQ(c.validity, validity) << "line " << c.line;
        EXPECT_EQ(DatetimeTz(c.resolved, c.offset), result)
            << "line " << c.line;
    }
}

// Short aliases keep the table rows narrow.
const auto U = LocalTimeValidity::e_UNIQUE;
const auto A = LocalTimeValidity::e_AMBIGUOUS;
const auto I = LocalTimeValidity::e_INVALID;

// Rows sit on both sides of a transition to pin the boundary: one microsecond before 07:00Z still
// gets -300 minutes, and 07:00Z itself gets -240. Fractions of a second must come through
// unchanged. For Test/Odd, 12:00 less 296 minutes is 07:04, and the 2 odd seconds of the offset do
// not show.
TEST(TimeZoneUtilImpTest, UtcToLocal)
{
    BuiltLoader           loader;
    koftzo::ZoneinfoCache cache(&loader);
    checkUtcCases(&cache, {
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 6, 59, 59, 999, 999),
         Datetime(2024, 3, 10, 1, 59, 59, 999, 999), -300},
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 7),
         Datetime(2024, 3, 10, 3), -240},
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 0, 30),   // across days
         Datetime(2024, 3, 9, 19, 30), -300},
        {__LINE__, "Test/Forward", Datetime(9000, 7, 1, 12),   // after the last
         Datetime(9000, 7, 1, 8), -240},
        {__LINE__, "Test/Odd", Datetime(2000, 1, 1, 12, 0, 0, 1, 2),
         Datetime(2000, 1, 1, 7, 4, 0, 1, 2), -296},
        {__LINE__, "Test/Odd", Datetime(2000, 6, 1),
         Datetime(2000, 6, 1, 5, 30), 330},
        {__LINE__, "Test/Single", Datetime(2020, 12, 31, 23, 30),
         Datetime(2021, 1, 1, 0, 30), 60},
        {__LINE__, "Test/Single", Datetime(),   // 24:00 counts as midnight
         Datetime(1, 1, 1, 1), 60},
    });
}

// A time in a gap is expected to be read with the offset before the change and shown with the one
// after it: 02:30 at -5 h is 07:30Z, which is 03:30 at -4 h. In an overlap, 01:30 could be 05:30Z
// at -4 h or 06:30Z at -5 h, and the table wants the second, with offset -300.
TEST(TimeZoneUtilImpTest, ResolveLocalTime)
{
    BuiltLoader           loader;
    koftzo::ZoneinfoCache cache(&loader);
    checkLocalCases(&cache, {
        // Gap of 02:00 .. 03:00 on 2024-03-10.
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 1, 59, 59), U,
         Datetime(2024, 3, 10, 1, 59, 59), -300},
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 2), I,
         Datetime(2024, 3, 10, 3), -240},
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 2, 30, 0, 123, 456),
         I, Datetime(2024, 3, 10, 3, 30, 0, 123, 456), -240},
        {__LINE__, "Test/Forward", Datetime(2024, 3, 10, 3), U,
         Datetime(2024, 3, 10, 3), -240},
        {__LINE__, "Test/Forward", Datetime(1900, 1, 1), U,
         Datetime(1900, 1, 1), -300},
        {__LINE__, "Test/Forward", Datetime(2030, 1, 1), U,
         Datetime(2030, 1, 1), -240},
        // Overlap of 01:00 .. 02:00 on 2024-11-03: the later occurrence.
        {__LINE__, "Test/Back", Datetime(2024, 11, 3, 0, 59, 59), U,
         Datetime(2024, 11, 3, 0, 59, 59), -240},
        {__LINE__, "Test/Back", Datetime(2024, 11, 3, 1), A,
         Datetime(2024, 11, 3, 1), -300},
        {__LINE__, "Test/Back", Datetime(2024, 11, 3, 1, 59, 59, 999, 999), A,
         Datetime(2024, 11, 3, 1, 59, 59, 999, 999), -300},
        {__LINE__, "Test/Back", Datetime(2024, 11, 3, 2), U,
         Datetime(2024, 11, 3, 2), -300},
        // Several transitions: each looked up from the right neighbour.
        {__LINE__, "Test/Year", Datetime(2024, 7, 1), U,
         Datetime(2024, 7, 1), -240},
        {__LINE__, "Test/Year", Datetime(2024, 11, 3, 1, 30), A,
         Datetime(2024, 11, 3, 1, 30), -300},
        {__LINE__, "Test/Year", Datetime(2024, 12, 25), U,
         Datetime(2024, 12, 25), -300},
        {__LINE__, "Test/Year", Datetime(2025, 3, 9, 2, 15), I,
         Datetime(2025, 3, 9, 3, 15), -240},
        {__LINE__, "Test/Year", Datetime(2025, 3, 9, 1, 15), U,
         Datetime(2025, 3, 9, 1, 15), -300},
        // Truncated minutes: -4:56:02 is read as -296 minutes.
        {__LINE__, "Test/Odd", Datetime(1999, 5, 5, 10, 10), U,
         Datetime(1999, 5, 5, 10, 10), -296},
        {__LINE__, "Test/Single", Datetime(2024, 3, 10, 2, 30), U,
         Datetime(2024, 3, 10, 2, 30), 60},
    });
}

// Covers two kinds of failure: a zone the loader does not know, and a result or UTC instant
// outside 0001-01-01 to 9999-12-31. Both outputs start with recognisable values and are compared
// once at the end, so a different value written by one of the failing calls shows up there.
TEST(TimeZoneUtilImpTest, FailuresLeaveTheOutputsAlone)
{
    BuiltLoader           loader;
    koftzo::ZoneinfoCache cache(&loader);
    // The handler and the threshold belong to the logger and not to this test, so the old values
    // are kept for putting back at the end.
    kyrs::Log::MessageHandler previous =
                                  kyrs::Log::setMessageHandler(&captureInfo);
    const int threshold = kyrs::Log::severityThreshold();
    // The checks below count INFO messages, which have to pass the threshold to reach captureInfo.
    kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_INFO);

    // No zone here has an offset of 42 minutes, so a conversion cannot produce this value by
    // chance.
    const DatetimeTz        sentinel(Datetime(1999, 9, 9, 9), 42);
    DatetimeTz              result   = sentinel;
    LocalTimeValidity::Enum validity = I;

    g_infos.clear();
    EXPECT_EQ(1, TimeZoneUtilImp::convertUtcToLocalTime(
                     &result, "Nope/Zone", Datetime(2020, 1, 1), &cache));
    EXPECT_EQ(1, TimeZoneUtilImp::resolveLocalTime(
                     &result, &validity, Datetime(2020, 1, 1), "Nope/Zone",
                     &cache));
    // One message per failed call is expected. The ASSERT also keeps g_infos[0] from being read
    // when nothing was logged.
    ASSERT_EQ(2u, g_infos.size());
    EXPECT_EQ("No data found for time zone 'Nope/Zone' (rc = 1).",
              g_infos[0]);

    // 23:30 on the last day plus 1 h would fall in year 10000, and 00:10 on the first day less 1 h
    // would fall before year 1.
    struct Case {
        int         line;
        const char *zone;
        Datetime    time;
    } cases[] = {
        {__LINE__, "Test/Single", Datetime(9999, 12, 31, 23, 30)},
        {__LINE__, "Test/Minus", Datetime(1, 1, 1, 0, 10)},
    };
    for (const Case &c : cases) {
        // Cleared per row, so the count of 1 belongs to this call alone.
        g_infos.clear();
        EXPECT_EQ(TimeZoneUtilImp::k_RESULT_OUT_OF_RANGE,
                  TimeZoneUtilImp::convertUtcToLocalTime(&result, c.zone,
                                                         c.time, &cache))
            << "line " << c.line;
        EXPECT_EQ(1u, g_infos.size()) << "line " << c.line;
    }
    // Local times whose UTC instant leaves the range.
    EXPECT_EQ(TimeZoneUtilImp::k_RESULT_OUT_OF_RANGE,
              TimeZoneUtilImp::resolveLocalTime(&result, &validity,
                                                Datetime(1, 1, 1, 0, 10),
                                                "Test/Single", &cache));
    // 23:30 at -1 h is 00:30Z on the next day, past the end of the range. The call before this one
    // fails at the other end, since 00:10 at +1 h is 23:10Z on the day before 0001-01-01.
    EXPECT_EQ(TimeZoneUtilImp::k_RESULT_OUT_OF_RANGE,
              TimeZoneUtilImp::resolveLocalTime(&result, &validity,
                                                Datetime(9999, 12, 31, 23, 30),
                                                "Test/Minus", &cache));
    EXPECT_EQ(sentinel, result);
    EXPECT_EQ(I, validity);

    kyrs::Log::setSeverityThreshold(threshold);
    kyrs::Log::setMessageHandler(previous);
}

TEST(TimeZoneUtilImpTest, SystemZoneFiles)
{
    SystemLoader          loader;
    koftzo::ZoneinfoCache cache(&loader);
    int rc = 0;
    // The first zone that fails ends the chain, so rc in the skip message is the code for that
    // zone. GTEST_SKIP returns from the test, and nothing below runs without the three zones.
    if (!cache.getZoneinfo(&rc, "America/New_York")
        || !cache.getZoneinfo(&rc, "Asia/Kolkata")
        || !cache.getZoneinfo(&rc, "Europe/London")) {
        GTEST_SKIP() << "zone files not available: rc " << rc;
    }
    // The 1800 row lies before standard time came into use there and gets local mean time: 12:00
    // less 296 minutes is 07:04.
    checkUtcCases(&cache, {
        {__LINE__, "America/New_York", Datetime(2024, 3, 10, 6, 59, 59),
         Datetime(2024, 3, 10, 1, 59, 59), -300},
        {__LINE__, "America/New_York", Datetime(2024, 3, 10, 7),
         Datetime(2024, 3, 10, 3), -240},
        {__LINE__, "America/New_York", Datetime(2024, 11, 3, 5, 59, 59),
         Datetime(2024, 11, 3, 1, 59, 59), -240},
        {__LINE__, "America/New_York", Datetime(2024, 11, 3, 6),
         Datetime(2024, 11, 3, 1), -300},
        {__LINE__, "America/New_York", Datetime(1800, 1, 1, 12),   // LMT
         Datetime(1800, 1, 1, 7, 4), -296},
        {__LINE__, "Asia/Kolkata", Datetime(2024, 1, 1),
         Datetime(2024, 1, 1, 5, 30), 330},
        {__LINE__, "Europe/London", Datetime(2024, 3, 31, 1),
         Datetime(2024, 3, 31, 2), 60},
        {__LINE__, "Europe/London", Datetime(2024, 3, 31, 0, 59, 59),
         Datetime(2024, 3, 31, 0, 59, 59), 0},
    });
    // London changes at 01:00Z on both dates. In March the local hour from 01:00 to 02:00 is
    // skipped; in October 01:30 is first 00:30Z at +1 h and then 01:30Z at 0, and the later one is
    // expected.
    checkLocalCases(&cache, {
        {__LINE__, "America/New_York", Datetime(2024, 3, 10, 2, 30), I,
         Datetime(2024, 3, 10, 3, 30), -240},
        {__LINE__, "America/New_York", Datetime(2024, 11, 3, 1, 30), A,
         Datetime(2024, 11, 3, 1, 30), -300},
        {__LINE__, "America/New_York", Datetime(2024, 7, 4, 12), U,
         Datetime(2024, 7, 4, 12), -240},
        {__LINE__, "Europe/London", Datetime(2024, 10, 27, 1, 30), A,
         Datetime(2024, 10, 27, 1, 30), 0},
        {__LINE__, "Europe/London", Datetime(2024, 3, 31, 1, 30), I,
         Datetime(2024, 3, 31, 2, 30), 60},
    });

    // After the last transition its rules hold: the 'tz' line is not used.
    const Zoneinfo *ny = cache.lookupZoneinfo("America/New_York");
    // The expected offset is taken from the loaded data, because which transition comes last
    // depends on how far the installed file lists them. The division turns seconds into the
    // minutes that DatetimeTz holds.
    const int last = ny->transitions().back().descriptor().utcOffset() / 60;
    DatetimeTz result;
    ASSERT_EQ(0, TimeZoneUtilImp::convertUtcToLocalTime(
                     &result, "America/New_York", Datetime(9000, 7, 1),
                     &cache));
    EXPECT_EQ(last, result.offset());
}

}  // close unnamed namespace
