/*
 * Evaluates script snippets in a V8 environment and compares the strings they return with expected
 * ones. The fixture's constructor defines the script globals that the tests build on: the zone
 * bytes, a bundle factory, short helpers, one cache and one converter over it. Zone data comes
 * from the machine's own zoneinfo directory, so the tests need it installed. GoogleTest makes a
 * new fixture for each test, so the load counts in `calls` start empty, while several `eval` calls
 * within one test share the same globals.
 */
#include <gaxa_timezoneconverter.h>

#include <gaxa_bundletimezoneloader.h>
#include <gaxa_zoneinfocache.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// A script array literal of the bytes of a zone file of the system.
std::string zoneBytes(const std::string &id)
{
    // A zone file that cannot be opened is not reported here: no bytes are read, the result is
    // "[]", and the conversions that use the zone fail instead.
    std::ifstream in("/usr/share/zoneinfo/" + id, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    std::string out = "[";
    // The unsigned type matters: a byte of 0xFF must come out as 255, not -1. The comma after the
    // last number is harmless, since a script array literal ignores one trailing comma: "[84,90,]"
    // has two elements.
    for (unsigned char c : bytes) {
        out += std::to_string(int(c)) + ",";
    }
    return out + "]";
}

// Scripts with a bundle whose "loadBlob" counts its calls per id and
// answers from `zones`; `special` maps ids to misbehaviour.
struct TimezoneConverterTest : ::testing::Test {
    TimezoneConverterTest()
    {
        // `calls[id]` is raised before any of the misbehaving branches, so failed loads are
        // counted too. `U` takes months from 1 and puts the wall-clock fields into a UTC date; `T`
        // reads them back the same way, cut to minutes, so the zone of the test machine plays no
        // part. `err` turns either outcome into a string. `zones.Truncated` yields a genuine blob
        // that holds only the first 60 bytes of a zone.
        eval("var zones = {'America/New_York': "
             + zoneBytes("America/New_York")
             + ", 'Europe/London': " + zoneBytes("Europe/London")
             + ", 'Asia/Tokyo': " + zoneBytes("Asia/Tokyo") + "};"
             "zones.Truncated = zones['Asia/Tokyo'].slice(0, 60);"
             "var calls = {};"
             "function makeBundle() { return { loadBlob: function (id) {"
             "  calls[id] = (calls[id] || 0) + 1;"
             "  if (id === 'Throws') throw new Error('no such zone');"
             "  if (id === 'Text') return 'text';"
             "  if (id === 'Plain') return {};"
             "  if (!(id in zones)) return null;"
             "  var b = kernel.Blob(); b.setFromBytes(zones[id]); return b;"
             "} }; }"
             "function U(y, m, d, h, mi) {"
             "  return new Date(Date.UTC(y, m - 1, d, h, mi)); }"
             "function T(date) { return date.toISOString().slice(0, 16); }"
             "function err(f) { try { return T(f()); }"
             "  catch (e) { return String(e); } }"
             "var cache = new application.ZoneinfoCache(makeBundle());"
             "var conv = new kernel.TimezoneConverter(cache);");
    }
    std::string eval(const std::string &source)
    {
        return d_env.evaluate(source);
    }
    gaxm::ScriptEnvironmentTestUtil d_env;
};

TEST_F(TimezoneConverterTest, Conversions)
{
    // Noon in New York in January is 17:00 UTC, which is also London's time; 09:30 in Tokyo is
    // 00:30 UTC, so New York in summer shows 20:30 of the day before. On 8 March 2020 New York's
    // clocks go from 02:00 to 03:00, so 02:30 does not exist; on 1 November 01:30 comes twice.
    // That last case names an unknown target as well, which proves that the source is judged
    // first.
    struct { const char *call; const char *expected; } cases[] = {
        { "conv.convert(U(2020, 1, 15, 12, 0), 'America/New_York',"
          " 'Europe/London')", "2020-01-15T17:00" },
        { "conv.convert(U(2020, 7, 1, 9, 30), 'Asia/Tokyo',"
          " 'America/New_York')", "2020-06-30T20:30" },
        { "conv.convert(U(2020, 7, 1, 9, 30), 'Europe/London',"
          " 'Europe/London')", "2020-07-01T09:30" },
        { "conv.convert(U(2020, 3, 8, 2, 30), 'America/New_York',"
          " 'Europe/London')", "Source time is invalid in source zone" },
        { "conv.convert(U(2020, 11, 1, 1, 30), 'America/New_York',"
          " 'Nowhere')", "Source time is ambiguous in source zone" },
        { "conv.convert(U(2020, 1, 1, 0, 0), 'Nowhere', 'Nowhere/Else')",
          "Could not convert from source time" },
        { "conv.convert(U(2020, 1, 1, 0, 0), 'Europe/London', 'Nowhere')",
          "Could not convert to target time" },
        { "conv.convert('x', 'Europe/London', 'Europe/London')",
          "arguments[0]" },
        { "conv.convert(U(2020, 1, 1, 0, 0), 5, 'Europe/London')",
          "arguments[1]" },
    };
    for (const auto &k : cases) {
        const std::string got =
            eval(std::string("err(function () { return ") + k.call + "; })");
        // Only a part of the text is looked for, because `err` gives an exception's whole string,
        // with "Error: " in front of the message.
        EXPECT_NE(std::string::npos, got.find(k.expected))
            << k.call << " gave " << got;
    }
}

TEST_F(TimezoneConverterTest, LoadsOnceAndFailuresAgain)
{
    // Two converters over one cache load a zone once between them; the id
    // reaches "loadBlob" unchanged.
    eval("var other = new kernel.TimezoneConverter(cache);"
         "conv.convert(U(2020, 1, 1, 0, 0), 'Europe/London', 'Asia/Tokyo');"
         "other.convert(U(2020, 1, 2, 0, 0), 'Asia/Tokyo', 'Europe/London');"
         "conv.convert(U(2020, 1, 3, 0, 0), 'Europe/London', 'Europe/London');");
    // JSON.stringify lists such keys in the order they were added, so this also checks that the
    // source zone was loaded before the target.
    EXPECT_EQ("{\"Europe/London\":1,\"Asia/Tokyo\":1}",
              eval("JSON.stringify(calls)"));
    // Each failing kind fails for its id only, and is asked again next time.
    for (const char *id : {"Throws", "Text", "Plain", "Truncated",
                           "Unknown/Zone"}) {
        const std::string call = std::string("err(function () { return "
                                              "conv.convert(U(2020, 1, 1, 0,"
                                              " 0), '") + id
                                 + "', 'Europe/London'); })";
        EXPECT_EQ("Error: Could not convert from source time", eval(call))
            << id;
        EXPECT_EQ("Error: Could not convert from source time", eval(call))
            << id;
        // One load per attempt gives 2; a remembered failure would leave the count at 1.
        EXPECT_EQ("2", eval(std::string("calls['") + id + "']")) << id;
    }
    EXPECT_EQ("2020-01-01T09:00",
              eval("T(conv.convert(U(2020, 1, 1, 0, 0), 'Europe/London',"
                   " 'Asia/Tokyo'))"));
    // A bundle without "loadBlob".
    EXPECT_EQ("Error: Could not convert from source time",
              eval("err(function () { return new kernel.TimezoneConverter("
                   "new application.ZoneinfoCache({})).convert("
                   "U(2020, 1, 1, 0, 0), 'Europe/London', 'Asia/Tokyo'); })"));
}

TEST_F(TimezoneConverterTest, ConstructorArguments)
{
    // The empty string makes a call with no argument at all. A constructor that wrongly succeeds
    // yields 'made', which lacks the class name looked for below.
    for (const char *bad : {"{}", "new kernel.Calendar()", "", "5"}) {
        const std::string got = eval(
            std::string("try { new kernel.TimezoneConverter(") + bad
            + "); 'made' } catch (e) { String(e) }");
        EXPECT_NE(std::string::npos, got.find("ZoneinfoCache")) << bad << got;
    }
    EXPECT_NE(std::string::npos,
              eval("try { new application.ZoneinfoCache(5); 'made' }"
                   " catch (e) { String(e) }").find("arguments[0]"));
}

// `rconv` is assigned after `rc` but before the first load, since nothing is loaded until a
// conversion asks. "loadBlob" runs twice, for London and then Tokyo, and `inner` keeps the second
// answer: by then London is already loaded, yet converting with it still fails while the cache is
// locked.
TEST_F(TimezoneConverterTest, ReentrantLoadFailsInsteadOfHanging)
{
    // "loadBlob" converting through a converter of its own cache: the inner
    // conversion fails with its own text, the outer load goes on.
    EXPECT_EQ("2020-01-01T09:00|Error: Could not convert from source time",
              eval("var inner = '';"
                   "var rc = new application.ZoneinfoCache({ loadBlob:"
                   " function (id) { inner = err(function () {"
                   "  return rconv.convert(U(2020, 1, 1, 0, 0),"
                   "   'Europe/London', 'Europe/London'); });"
                   "  var b = kernel.Blob(); b.setFromBytes(zones[id]);"
                   "  return b; } });"
                   "var rconv = new kernel.TimezoneConverter(rc);"
                   "T(rconv.convert(U(2020, 1, 1, 0, 0), 'Europe/London',"
                   " 'Asia/Tokyo')) + '|' + inner"));
}

TEST_F(TimezoneConverterTest, ConverterOutlivesItsCollectedCache)
{
    // The cache and its bundle are reachable only inside this function, so once it returns just
    // the converter is held by the script.
    eval("var kept = (function () {"
         "  var c = new application.ZoneinfoCache(makeBundle());"
         "  var k = new kernel.TimezoneConverter(c);"
         "  k.convert(U(2020, 1, 1, 0, 0), 'Europe/London', 'Europe/London');"
         "  return k; })();");
    {
        v8::Isolate *isolate = v8::Isolate::GetCurrent();
        // Asks V8 for a full collection now; without it the cache object could still be alive and
        // the checks below would show nothing.
        isolate->LowMemoryNotification();
    }
    // Loaded zones still convert; new ones can no longer be loaded (the
    // loader refuses once its ZoneinfoCache object is gone).
    EXPECT_EQ("2020-07-01T12:00",
              eval("T(kept.convert(U(2020, 7, 1, 12, 0), 'Europe/London',"
                   " 'Europe/London'))"));
    EXPECT_EQ("Error: Could not convert from source time",
              eval("err(function () { return kept.convert("
                   "U(2020, 1, 1, 0, 0), 'Asia/Tokyo', 'Europe/London'); })"));
    // `calls` is a global shared by the bundles, so it would still show a load made through the
    // collected one.
    EXPECT_EQ("undefined", eval("typeof calls['Asia/Tokyo']"));  // not asked
}

}  // close unnamed namespace
