#include <gawm_terminaltime.h>

#include <gawm_testhost.h>

#include <gawt_terminalapplicationcontext.h>

#include <koftzo_loader.h>
#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfobinaryreader.h>
#include <koftzo_zoneinfocache.h>

#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace {

using gawm::TerminalTime;

// Zones from the system's zoneinfo folder.
class SystemLoader : public koftzo::Loader {
  public:
    int loadTimeZone(koftzo::Zoneinfo *result, const char *id) override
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
        return rc == 0 ? 0 : 2;
    }
};

// In the child processes of the fatal cases: the report and the pause go
// to standard error, where the parent reads them.
class PrintingReporter : public gawm::TestErrorReporter {
  public:
    int reportGenericError(const zuku::Reader &error) override
    {
        gawm::TestErrorReporter::reportGenericError(error);
        std::cerr << "report: " << reports().back() << std::endl;
        return 0;
    }
};

void printPause(int milliseconds)
{
    std::fprintf(stderr, "paused %d ms\n", milliseconds);
}

// 2024-03-01T12:00:00Z in milliseconds since the epoch.
const std::int64_t k_NOON = 1709294400000LL;

// Ends a death test's child at once: the engine's threads of this test
// program must not run the process's exit handlers.
void exitWith(int code)
{
    std::fflush(stderr);
    std::_Exit(code);
}

kivl_LoggerManagerConfiguration everyTimeRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

class TerminalTimeTest : public ::testing::Test {
  protected:
    TerminalTimeTest()
    : d_zones(&d_loader)
    {
        // The test program runs engine threads: children start afresh.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        d_clock.d_milliseconds = k_NOON;
        d_previousSleep = TerminalTime::setSleepFunction(&printPause);
        d_context.d_executable = "sorvel.exe";
    }
    ~TerminalTimeTest() override
    {
        TerminalTime::setSleepFunction(d_previousSleep);
    }

    kemt::Datetime now()
    {
        return TerminalTime::getCurrentDatetime(&d_clock, &d_info, &d_zones,
                                                &d_reporter, "sorvel.exe");
    }

    SystemLoader                     d_loader;
    koftzo::ZoneinfoCache            d_zones;
    gawm::TestClock                  d_clock;
    gawm::TestEnvInfo                d_info;
    PrintingReporter                 d_reporter;
    gawt::TerminalApplicationContext d_context;
    TerminalTime::SleepFunction      d_previousSleep;
};

TEST_F(TerminalTimeTest, UtcTimeIsTheClocksWholeSecondsTruncatedTowardZero)
{
    const struct {
        std::int64_t milliseconds;
        std::int64_t seconds;
    } cases[] = {
        {0, 0},       {999, 0},     {1999, 1},     {-1999, -1},
        {-1000, -1},  {-999, 0},    {k_NOON, k_NOON / 1000},
    };
    for (const auto &c : cases) {
        d_clock.d_milliseconds = c.milliseconds;
        EXPECT_EQ(c.seconds,
                  TerminalTime::getUTCTime(&d_clock, &d_reporter, &d_context))
            << c.milliseconds << " ms";
    }
    EXPECT_TRUE(d_reporter.reports().empty());
}

TEST_F(TerminalTimeTest, ALoggedInUserSeesTheTimeOfTheirZone)
{
    d_info.d_zone = "Etc/GMT-3";  // three hours ahead of UTC
    EXPECT_EQ(kemt::Datetime(2024, 3, 1, 15, 0, 0), now());

    d_info.d_zone = "America/New_York";  // standard time on 1 March
    EXPECT_EQ(kemt::Datetime(2024, 3, 1, 7, 0, 0), now());
    EXPECT_TRUE(d_reporter.reports().empty());
}

// The pre-login cases, run in a child so that the once-only line is its
// own; true when each gave UTC minus five hours and one line was logged.
bool preLoginCases(gawm::TestEnvInfo         *info,
                   const std::function<kemt::Datetime()> &now,
                   const gawm::TestErrorReporter &reporter)
{
    ::setenv("TZ", "Etc/GMT+5", 1);  // five hours behind UTC
    ::tzset();
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, everyTimeRecord());
    const struct {
        int         uuid;
        const char *zone;
        bool        uuidFails;
    } cases[] = {
        {0, "", false},          {-1, "", false},  {0, "Not/AZone", false},
        {456, "", true},         {-1, "Not/AZone", false},
    };
    bool ok = true;
    for (const auto &c : cases) {
        info->d_uuid = c.uuid;
        info->d_zone = c.zone;
        info->d_failing.clear();
        if (c.uuidFails) {
            info->d_failing.insert("uuid");
        }
        if (now() != kemt::Datetime(2024, 3, 1, 7, 0, 0)) {
            std::cerr << "wrong time for uuid " << c.uuid << "\n";
            ok = false;
        }
    }
    int lines = 0;
    for (const auto &p : observer.publications()) {
        if (p.message.rfind("getCurrentDatetime: local timezone", 0) == 0) {
            ++lines;
            ok = ok && p.severity == kivl_Severity::e_ERROR
                 && p.message == "getCurrentDatetime: local timezone "
                                 "fall-back on pre-login, uuid = 0"
                 && p.category == "GAWM.TERMINALAPPLICATION";
        }
    }
    std::cerr << "fall-back lines: " << lines << "\n";
    return ok && lines == 1 && reporter.reports().empty();
}

TEST_F(TerminalTimeTest, BeforeLoginTheMachinesOffsetStandsInLoggingOnce)
{
    EXPECT_EXIT(exitWith(preLoginCases(&d_info, [this] { return now(); },
                                       d_reporter)
                             ? 0
                             : 1),
                ::testing::ExitedWithCode(0), "fall-back lines: 1");
}

TEST_F(TerminalTimeTest, AFailingClockIsFatal)
{
    d_clock.d_status = -1;
    EXPECT_EXIT(TerminalTime::getUTCTime(&d_clock, &d_reporter, &d_context),
                ::testing::KilledBySignal(SIGABRT),
                "getUTCTime: lazp::Clock::nowAsEpochMilliseconds failed with "
                "status -1"
                "(.|\n)*report: \\[ \\[ message = \"getUTCTime: "
                "lazp::Clock::nowAsEpochMilliseconds failed\" \\] \\[ module = "
                "\"sorvel.exe\" \\] \\[ type = \"mej-ostrel-clock\" \\] "
                "\\[ isFatal = true \\] \\]\n"
                "paused 1000 ms");
    EXPECT_EXIT(now(), ::testing::KilledBySignal(SIGABRT),
                "getCurrentDatetime: lazp::Clock::nowAsDatetime failed with "
                "status -1(.|\n)*report: .*getCurrentDatetime: "
                "lazp::Clock::nowAsDatetime failed\"(.|\n)*paused 1000 ms");
}

TEST_F(TerminalTimeTest, ALoggedInUserWithoutAUsableZoneIsFatal)
{
    // No zone cache yet: fatal whoever the user is.
    EXPECT_EXIT(TerminalTime::getCurrentDatetime(&d_clock, &d_info, nullptr,
                                                 &d_reporter, "sorvel.exe"),
                ::testing::KilledBySignal(SIGABRT),
                "getCurrentDatetime: timezone cache missing(.|\n)*report: .*"
                "getCurrentDatetime: timezone cache missing(.|\n)*paused");

    d_info.d_uuid = 456;
    d_info.d_zone = "";
    EXPECT_EXIT(now(), ::testing::KilledBySignal(SIGABRT),
                "getCurrentDatetime: user missing TZ ID(.|\n)*report: .*"
                "getCurrentDatetime: user missing TZ ID(.|\n)*paused");

    d_info.d_zone = "Not/AZone";
    EXPECT_EXIT(now(), ::testing::KilledBySignal(SIGABRT),
                "getCurrentDatetime: failed to convert UTC to local TZ, TZ = "
                "'Not/AZone', rc = 1(.|\n)*report: .*\"getCurrentDatetime: "
                "failed to convert UTC to local TZ\"(.|\n)*paused");
}

TEST_F(TerminalTimeTest, TheCheckedZoneIdentifierReportsWhatIsMissing)
{
    const struct {
        bool        withInfo;
        const char *zone;
        const char *result;
        const char *error;
    } cases[] = {
        {true, "Europe/London", "Europe/London", ""},
        {true, "", "", "time zone is not set in Kvo Environment"},
        {false, "Europe/London", "", "envInfo is not set in Kvo Environment"},
    };
    for (const auto &c : cases) {
        d_info.d_zone = c.zone;
        std::pmr::string   result("stale");
        kemd::ManagedDatum error;
        TerminalTime::userTimezoneId(&result, &error,
                                     c.withInfo ? &d_info : nullptr);
        EXPECT_EQ(c.result, std::string(result)) << c.zone;
        if (*c.error) {
            ASSERT_EQ(kemd::Datum::e_ERROR, error.datum().type()) << c.zone;
            EXPECT_EQ(1, error.datum().theError().code());
            EXPECT_EQ(c.error, std::string(error.datum().theError().message()));
        }
        else {
            EXPECT_EQ(kemd::Datum::e_NIL, error.datum().type()) << c.zone;
        }
    }
}

}  // close unnamed namespace
