#include <koftzo_zoneinfoutil.h>

#include <koftzo_zoneinfo.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using koftzo::LocalTimeDescriptor;
using koftzo::Zoneinfo;

std::vector<std::string> g_warnings;

void captureWarning(int severity, const char *, int, const char *text)
{
    if (severity == kyrs::LogSeverity::e_WARN) {
        g_warnings.push_back(text);
    }
}

const std::int64_t k_FIRST_UTIL =
               kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1));

struct Step {
    std::int64_t time;     // seconds after k_FIRST_UTIL (0 is the first)
    int          offset;   // seconds
};

TEST(ZoneinfoUtilTest, IsWellFormed)
{
    const char *none = "";
    const char *noInitial =
        "Time zone 'Z' does not contain an initial transition at 1/1/1.";
    const char *overlap = "Time zone 'Z' contains transitions with "
                          "overlapping ranges of invalid or ambiguous times.";
    const std::int64_t T = 2000000000;
    struct Case {
        int               line;
        std::vector<Step> steps;
        std::int64_t      shiftFirst;   // moves the first transition
        const char       *warning;
    } cases[] = {
        {__LINE__, {}, 0, "Time zone 'Z' constains no transitions."},
        {__LINE__, {{0, 0}}, 0, none},
        {__LINE__, {{0, 0}}, -1, noInitial},
        {__LINE__, {{0, 0}}, 1, noInitial},
        {__LINE__, {{0, -18000}, {T, -14400}, {T + 20000000, -18000}}, 0,
         none},
        // One hour apart, back by two hours: the ambiguous ranges overlap.
        {__LINE__, {{0, 0}, {T, 7200}, {T + 3600, 0}}, 0, overlap},
        // Back by exactly one hour, one hour later: strict comparison fails.
        {__LINE__, {{0, 0}, {T, 3600}, {T + 3600, 0}}, 0, overlap},
        // Back by half an hour after a transition that kept the offset.
        {__LINE__, {{0, 3600}, {T, 3600}, {T + 3600, 1800}}, 0, none},
        // Forward two hours then forward again within the gap.
        {__LINE__, {{0, 0}, {T, 7200}, {T + 3600, 10800}}, 0, none},
        {__LINE__, {{0, 0}, {T, -7200}, {T + 3600, 0}}, 0, overlap},
    };
    kyrs::Log::MessageHandler previous =
                               kyrs::Log::setMessageHandler(&captureWarning);
    for (const Case &c : cases) {
        g_warnings.clear();
        Zoneinfo zone;
        zone.setIdentifier("Z");
        bool first = true;
        for (const Step &s : c.steps) {
            zone.addTransition(k_FIRST_UTIL + s.time + (first ? c.shiftFirst : 0),
                               LocalTimeDescriptor(s.offset, false, "X"));
            first = false;
        }
        const bool expected = c.warning == none;
        EXPECT_EQ(expected, koftzo::ZoneinfoUtil::isWellFormed(zone))
            << "line " << c.line;
        if (expected) {
            EXPECT_TRUE(g_warnings.empty()) << "line " << c.line;
        }
        else {
            ASSERT_EQ(1u, g_warnings.size()) << "line " << c.line;
            EXPECT_EQ(c.warning, g_warnings[0]) << "line " << c.line;
        }
    }

    // A file's times may be anywhere in 64 bits: one whose local time
    // leaves 64 bits is refused, without overflowing on the way.
    g_warnings.clear();
    Zoneinfo far;
    far.setIdentifier("Z");
    far.addTransition(k_FIRST_UTIL, LocalTimeDescriptor(0, false, "X"));
    far.addTransition(std::numeric_limits<std::int64_t>::max(),
                      LocalTimeDescriptor(19712, false, "X"));
    EXPECT_FALSE(koftzo::ZoneinfoUtil::isWellFormed(far));
    ASSERT_EQ(1u, g_warnings.size());
    EXPECT_EQ("Time zone 'Z' contains a transition too far from the epoch.", g_warnings[0]);
    kyrs::Log::setMessageHandler(previous);
}

}  // close unnamed namespace
