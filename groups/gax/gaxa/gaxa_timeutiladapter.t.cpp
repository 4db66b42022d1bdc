/*
 * Checks the splitting of nanosecond counts directly in C++, with fixed inputs, and then the
 * script methods through kernel.TimeUtil. Real clocks give no fixed values, so the script cases
 * check shape, order and growth instead.
 */
#include <gaxa_timeutiladapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TimeUtilAdapterTest, PairsSplitTruncating)
{
    // The cases sit on both sides of a full second and of zero. INT64_MAX, 9223372036854775807,
    // splits into 9223372036 and 854775807, which shows that the arithmetic holds at the top of
    // the range.
    struct Case {
        std::int64_t d_nanoseconds;
        std::int64_t d_seconds;
        std::int64_t d_rest;
    } cases[] = {
        {0, 0, 0},
        {999999999, 0, 999999999},
        {1000000000, 1, 0},
        {1500000000, 1, 500000000},
        {-1, 0, -1},
        {-1500000000, -1, -500000000},
        {INT64_MAX, 9223372036, 854775807},
    };
    for (const Case &c : cases) {
        // The pair is allocated from the managed datum's own allocator, so that the datum can
        // release it at the end of each round.
        kemd::ManagedDatum pair;
        pair.adopt(gaxa::TimeUtilAdapter::makePair(c.d_nanoseconds,
                                                   pair.allocator()));
        // Stops the test before theArray is used on a datum of another type.
        ASSERT_EQ(kemd::Datum::e_ARRAY, pair.datum().type());
        ASSERT_EQ(2, pair.datum().theArray().length());
        EXPECT_EQ(c.d_seconds, pair.datum().theArray()[0].theInteger64())
            << c.d_nanoseconds;
        EXPECT_EQ(c.d_rest, pair.datum().theArray()[1].theInteger64())
            << c.d_nanoseconds;
    }
}

TEST(TimeUtilAdapterTest, ScriptsReadTheClocks)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // These helpers are put in front of every case. isPair also bounds the second element to
    // 0..999999999, and ns joins a pair into one number for comparing: [1, 500000000] becomes
    // 1500000000.
    const std::string helpers =
        "var t = kernel.TimeUtil;"
        "function isPair(p) {"
        "    return Array.isArray(p) && p.length === 2"
        "        && Number.isInteger(p[0]) && p[0] >= 0"
        "        && Number.isInteger(p[1]) && p[1] >= 0 && p[1] <= 999999999;"
        "}"
        "function ns(p) { return p[0] * 1e9 + p[1]; }";
    // The value of a case is that of its last expression. The CPU case keeps busy for 50e6 ns,
    // that is 50 ms, so that the CPU times have something to show. The last case brackets wall
    // between two getTimer readings, which fits only if both use the same clock.
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"['getAllTimers', 'getProcessSystemTimer', 'getProcessTimers',"
         " 'getProcessUserTimer', 'getTimer'].every(function (n) {"
         "    return typeof t[n] === 'function'; })",
         "true"},
        {"isPair(t.getTimer()) && isPair(t.getProcessUserTimer())"
         " && isPair(t.getProcessSystemTimer())",
         "true"},
        {"var ok = true, last = ns(t.getTimer());"
         "for (var i = 0; i < 2000; ++i) {"
         "    var p = t.getTimer(); ok = ok && isPair(p) && ns(p) >= last;"
         "    last = ns(p); } ok",
         "true"},
        {"Object.keys(t.getAllTimers()).join()", "system,user,wall"},
        {"Object.keys(t.getProcessTimers()).join()", "system,user"},
        {"var a = t.getAllTimers();"
         "isPair(a.system) && isPair(a.user) && isPair(a.wall)",
         "true"},
        // CPU time grows with work; wall time is the monotonic clock.
        {"var before = ns(t.getProcessUserTimer()) + ns(t.getProcessSystemTimer());"
         "var x = 0; var end = ns(t.getTimer()) + 50e6;"
         "while (ns(t.getTimer()) < end) { x += Math.sqrt(x + 1); }"
         "var after = t.getProcessTimers();"
         "ns(after.user) + ns(after.system) > before",
         "true"},
        {"var w0 = ns(t.getTimer()), a = t.getAllTimers(), w1 = ns(t.getTimer());"
         "ns(a.wall) >= w0 && ns(a.wall) <= w1",
         "true"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(helpers + c.d_source))
            << c.d_source;
    }
}

}  // close unnamed namespace
