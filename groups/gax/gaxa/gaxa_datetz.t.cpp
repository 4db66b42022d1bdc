/*
 * Checks script dates from both ends: scripts run in a real engine against an object bound as `d`,
 * and some checks read the hosted native object directly. A fixture registers a factory for the
 * class, builds objects through the two creator functions and remembers the latest one, which
 * later script runs and native reads then use. Expected values depend on the process's time zone,
 * so a test that relies on local offsets pins the zone before it creates a date.
 */
#include <gaxa_datetz.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_typenameutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Pins the process's zone for one test and restores it afterwards.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char *zone)
    {
        // The old value is copied into a string before `setenv` runs, because the pointer from
        // `getenv` may not stay valid once the environment changes. `d_had` keeps an unset
        // variable apart from one set to empty text.
        const char *old = std::getenv("TZ");
        d_had           = old != nullptr;
        d_old           = old ? old : "";
        setenv("TZ", zone, 1);
        // Changing the variable alone is not enough: `tzset` makes the C library read it again,
        // here and on restore.
        tzset();
    }
    ~ZoneGuard()
    {
        // Guards may nest, since each puts back what it found: an inner one for Tokyo returns the
        // process to the outer Berlin.
        if (d_had) {
            setenv("TZ", d_old.c_str(), 1);
        }
        else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool        d_had;
    std::string d_old;
};

class DateTzTest : public ::testing::Test {
  protected:
    DateTzTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_factory(&d_engine)
    , d_context(kyrma::DefaultAllocator::orDefault(nullptr))
    {
        // The creators get their object from this registration, keyed by the class's type name.
        // The default date-time given here is only a starting value, which the creator replaces
        // from its arguments.
        d_factory.registerFactory(
            zuku::TypeNameUtil::name<gaxa::DateTz>(),
            [this](zukt::CallContext *) {
                return zuki::FactoryUtil::create(
                    &d_engine, kyrma::ManagedPtrUtil::make<gaxa::DateTz>(
                                   nullptr, &d_engine,
                                   [this](std::pmr::string *name) {
                                       // The name is read when the function is called, not when it
                                       // is registered, so it follows `d_zoneName` at that moment.
                                       name->assign(d_zoneName);
                                   },
                                   kemt::DatetimeTz(), nullptr));
            });
    }

    // A date made by the global's body from `arguments`, as global `d`.
    ObjectPtr create(std::vector<kemd::Datum> arguments, bool utc = false)
    {
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        ObjectPtr object =
            utc ? gaxa::DateTz::createUtcDateTz(&d_factory, &d_context, args)
                : gaxa::DateTz::createDateTz(&d_factory, &d_context, args);
        // Makes the new object the `d` of later `run` calls and the target of `native()`; a second
        // `create` in a test therefore redirects both.
        d_current = object.get();
        return object;
    }

    ObjectPtr text(const char *iso)
    {
        // A single string argument selects the ISO 8601 form of the local creator.
        return create({kemd::Datum::createStringRef(iso, int(strlen(iso)),
                                                    nullptr)});
    }

    std::string run(const std::string &source)
    {
        // A scope for each run releases the handles made by that script instead of piling them up
        // in the fixture's scope.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "d", d_current,
                                     source);
    }

    gaxa::DateTz *native() const
    {
        // The cast yields null if the hosted object is of another type.
        return dynamic_cast<gaxa::DateTz *>(d_current->hostedObject());
    }

    static kemd::Datum n(double value)
    {
        return kemd::Datum::createDouble(value);
    }

    // Order matters: the scope needs the isolate, and the factory takes the engine's address.
    // Destruction runs in reverse, so the engine goes before the scope.
    v8::Isolate        *d_isolate;
    v8::HandleScope     d_scope;
    zu3i::Engine        d_engine;
    zuki::ObjectFactory d_factory;
    zukt::CallContext   d_context;
    // Fixed text, independent of the pinned zone, which is why tests under Berlin still expect
    // "(New York)".
    std::string         d_zoneName = "New York";
    zukp::ScriptObject *d_current  = nullptr;
};

TEST_F(DateTzTest, TheClassAndItsMethods)
{
    ObjectPtr d = create({n(2020), n(0)});
    // Counts the prototype's own names without `constructor`; adding or removing a script method
    // changes this number.
    EXPECT_EQ("46", run("Object.getOwnPropertyNames(Object.getPrototypeOf(d))"
                        ".filter(n => n !== 'constructor').length"));
    EXPECT_EQ("threw Error: Type Error: expected 'gaxa::DateTz', but received "
              "'bad 'this' argument' from thisArgument",
              run("d.getTime.call({})"));
}

TEST_F(DateTzTest, TextFormsOfTheWorkedExample)
{
    ZoneGuard zone("America/New_York");
    // Daylight saving began in New York earlier that day, so the zone itself would give -240. The
    // -300 expected below shows that the text's own offset is kept: 14:05 plus five hours is 19:05
    // UTC.
    ObjectPtr d = text("2020-03-08T14:05:09.123456-05:00");
    EXPECT_EQ("Sun Mar 08 2020", run("d.toDateString()"));
    EXPECT_EQ("14:05:09 GMT-0500 (New York)", run("d.toTimeString()"));
    EXPECT_EQ("Sun Mar 08 2020 14:05:09 GMT-0500 (New York)",
              run("d.toString()"));
    EXPECT_EQ("Sun, 08 Mar 2020 19:05:09 GMT", run("d.toUTCString()"));
    EXPECT_EQ("2020-03-08T19:05:09.123Z", run("d.toISOString()"));
    EXPECT_EQ("2020-03-08T19:05:09.123Z", run("d.toJSON()"));
    EXPECT_EQ("1583694309123,1583694309123,-300,0,123,456,14,19,0",
              run("[d.getTime(), d.valueOf(), d.getTimezoneOffset(), "
                  "d.getDay(), d.getMilliseconds(), d.getMicroseconds(), "
                  "d.getHours(), d.getUTCHours(), d.getUTCDay()].join()"));
}

TEST_F(DateTzTest, TextOffsetsAndEdges)
{
    ZoneGuard zone("Europe/Berlin");
    // The instant one microsecond before the epoch is -0.001 ms, which truncates toward zero to 0
    // rather than down to -1. The two 1752 dates fall on adjacent weekdays, Wednesday and
    // Thursday, because the calendar skips the 3rd to the 13th of that September.
    struct Case {
        const char *text;
        const char *script;
        const char *expected;
    } cases[] = {
        {"2020-06-01T10:00:00+05:30", "d.getTimezoneOffset()", "330"},
        {"2020-06-01T10:00:00+00:00", "d.toTimeString()",
         "10:00:00 GMT+0000 (New York)"},
        {"2020-06-01T10:00:00-01:30", "d.toTimeString()",
         "10:00:00 GMT-0130 (New York)"},
        {"1969-12-31T23:59:59.999999Z", "d.getTime()", "0"},
        {"0999-01-01T00:00:00Z", "d.toISOString()",
         "0999-01-01T00:00:00.000Z"},
        {"not a date", "[d.getTime(), d.toString(), d.toISOString(), "
                       "d.getFullYear()].join()",
         "NaN,Invalid Date,Invalid Date,NaN"},
        {"1752-09-02T12:00:00Z", "d.getDay()", "3"},
        {"1752-09-14T12:00:00Z", "d.getDay()", "4"},
    };
    for (const Case &c : cases) {
        ObjectPtr d = text(c.text);
        EXPECT_EQ(c.expected, run(c.script)) << c.text;
    }
}

TEST_F(DateTzTest, CreationForms)
{
    ZoneGuard zone("Europe/Berlin");
    ObjectPtr utc = create({n(2020), n(0)}, true);
    EXPECT_EQ("2020-01-01T00:00:00.000Z,0,1,60",
              run("[d.toISOString(), d.getUTCHours(), d.getHours(), "
                  "d.getTimezoneOffset()].join()"));
    {
        // A zone without daylight saving: the offset now is the offset
        // then, so the local components are exact.
        ZoneGuard tokyo("Asia/Tokyo");
        // Month 6 is July, and 12:30 at offset 540 is 03:30 UTC.
        ObjectPtr local = create({n(2020), n(6), n(15), n(12), n(30)});
        EXPECT_EQ("2020-07-15T03:30:00.000Z,540,12",
                  run("[d.toISOString(), d.getTimezoneOffset(), "
                      "d.getHours()].join()"));
    }
    // A lone number is a year without a month here, hence invalid; the local creator would take it
    // as milliseconds.
    ObjectPtr loneYear = create({n(2020)}, true);
    EXPECT_EQ("NaN,Invalid Date", run("[d.getTime(), d.toString()].join()"));
    // Text is not converted to a number, even when it holds digits.
    ObjectPtr stringMonth = create(
        {n(2020), kemd::Datum::createStringRef("1", 1, nullptr)});
    EXPECT_EQ("NaN", run("d.getTime()"));
    // One non-string value goes through `setTime`: 86400000 ms is exactly one day.
    ObjectPtr millis = create({kemd::Datum::createInteger(86400000)});
    EXPECT_EQ("1970-01-02T00:00:00.000Z", run("d.toISOString()"));

    ObjectPtr now = create({});
    // The clock is read after the object is made, so the two times differ slightly; the tolerance
    // of 5e6 microseconds allows five seconds.
    const kemt::DatetimeTz expected = kemt::CurrentTime::asDatetimeTz();
    EXPECT_EQ(expected.offset(), native()->value().offset());
    EXPECT_NEAR(double(expected.localDatetime().microsecondsSinceEpoch()),
                double(native()->value().localDatetime()
                           .microsecondsSinceEpoch()),
                5e6);
}

// Fields outside their range carry into larger ones: day 0 of March 2020 is 29 February, day 32 is
// 1 April, and 1500 microseconds become 1 ms and 500. Huge values must end as NaN instead of
// wrapping round to a plausible date.
TEST_F(DateTzTest, LocalSettersCarry)
{
    ZoneGuard zone("UTC");
    ObjectPtr d = text("2020-03-15T00:00:00Z");
    struct Case {
        const char *script;
        const char *expected;
    } cases[] = {
        {"d.setMonth(-1); d.toISOString()", "2019-12-15T00:00:00.000Z"},
        {"d.setMonth(12); d.toISOString()", "2021-01-15T00:00:00.000Z"},
        {"d.setMonth(-0.5); d.toISOString()", "2019-01-15T00:00:00.000Z"},
        {"d.setDate(0); d.toISOString()", "2020-02-29T00:00:00.000Z"},
        {"d.setDate(32); d.toISOString()", "2020-04-01T00:00:00.000Z"},
        {"d.setHours(25); d.toISOString()", "2020-03-16T01:00:00.000Z"},
        {"d.setMinutes(-1); d.toISOString()", "2020-03-14T23:59:00.000Z"},
        {"d.setHours(1, 2, 3, 4, 5); [d.toISOString(), "
         "d.getMicroseconds()].join()",
         "2020-03-15T01:02:03.004Z,5"},
        {"d.setMicroseconds(1500); [d.getMilliseconds(), "
         "d.getMicroseconds()].join()",
         "1,500"},
        {"d.setMicroseconds(-9223372036854775000); d.getTime()", "NaN"},
        {"d.setHours(-1e18); d.getTime()", "NaN"},
        {"d.setFullYear(10000)", "NaN"},
        {"d.setFullYear(0)", "NaN"},
        {"d.setFullYear(2021, 1, 28)", "1614470400000"},
        {"d.setHours(NaN)", "NaN"},
        {"d.setDate('x')", "NaN"},
        {"d.setDate()", "NaN"},
    };
    for (const Case &c : cases) {
        text("2020-03-15T00:00:00Z");
        EXPECT_EQ(c.expected, run(c.script)) << c.script;
    }
}

TEST_F(DateTzTest, OffsetChangesAcrossDaylightSaving)
{
    ZoneGuard zone("Europe/Berlin");
    ObjectPtr d = create({n(2020), n(0), n(15), n(12)});
    EXPECT_EQ("60", run("d.getTimezoneOffset()"));
    // A winter date moved to a summer local 12:00 keeps the winter offset
    // for the instant, then takes the summer one.
    EXPECT_EQ("13,120", run("d.setMonth(6); [d.getHours(), "
                            "d.getTimezoneOffset()].join()"));
    // UTC setters are exact.
    create({n(2020), n(0), n(15), n(12)});
    EXPECT_EQ("2020-07-15T11:00:00.000Z,13",
              run("d.setUTCMonth(6); [d.toISOString(), d.getHours()]"
                  ".join()"));
    // Only the hour and minute are given, so the UTC day and the zero seconds stay.
    EXPECT_EQ("2020-07-15T09:45:00.000Z",
              run("d.setUTCHours(9, 45); d.toISOString()"));
}

TEST_F(DateTzTest, SetTimeAndRevival)
{
    ZoneGuard zone("UTC");
    ObjectPtr d = create({n(2020), n(0)});
    EXPECT_EQ("1", run("d.setTime(1.9)"));
    EXPECT_EQ("-1", run("d.setTime(-1)"));
    // Unlike the script language's own date, text is refused, and the failed call leaves the
    // object invalid.
    EXPECT_EQ("NaN,NaN", run("[d.setTime('5'), d.getTime()].join()"));
    // Far beyond a 64-bit integer, so the range has to be tested before any conversion to one.
    EXPECT_EQ("NaN", run("d.setTime(1e300)"));
    EXPECT_EQ("NaN", run("d.setTime(8.64e15)")) << "beyond 9999";
    EXPECT_EQ("NaN", run("d.setTime(NaN)"));
    // Setting hours does not revive an invalid object, whereas setting the year below does: it
    // starts from 1970-01-01T00:00 and replaces the year.
    EXPECT_EQ("NaN,NaN", run("[d.setHours(1), d.getTime()].join()"));
    EXPECT_EQ("946684800000", run("d.setFullYear(2000)"))
        << "revived from the epoch";
    EXPECT_EQ("NaN", run("d.setTime()"));
    EXPECT_EQ("null", run("String(d.asDate())"));
}

TEST_F(DateTzTest, SetFromDateKeepsTheOffset)
{
    ZoneGuard zone("Europe/Berlin");
    ObjectPtr d = create({n(2020), n(0), n(15), n(12)});
    EXPECT_EQ("60", run("d.getTimezoneOffset()"));
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(nullptr);
    kemd::ManagedDatum summer(a);
    // Native months count from 1, so 7 is July, while script months count from 0.
    summer.adopt(kemd::Datum::createDatetime(
        kemt::Datetime(2020, 7, 1, 10, 0, 0, 0, 0), a));
    {
        v8::HandleScope scope(d_isolate);
        run("0");
    }
    native()->setFromDate(summer.datum().theDatetime(), 250);
    // The date is taken as UTC: 10:00 at the kept offset of 60 reads 11:00, where Berlin's summer
    // offset would give 12:00. The 250 microseconds are passed separately.
    EXPECT_EQ("11,60,0", run("[d.getHours(), d.getTimezoneOffset(), "
                             "d.getMilliseconds()].join()"));
    EXPECT_EQ(250, native()->value().localDatetime().microsecond());
    const std::string missing = run("d.setFromDate()");
    // Finding the text at position 0 checks only how the message begins.
    EXPECT_EQ(0u, missing.find("threw Error: Type Error: expected "
                               "'datetime'"))
        << missing;
    EXPECT_EQ("true", run("d.asDate() instanceof Date || "
                          "typeof d.asDate() === 'object'"));

    // An empty argument list makes the object invalid, which sets up the last check.
    native()->setTime(zukt::CallArgs());
    ASSERT_FALSE(native()->isValid());
    native()->setFromDate(summer.datum().theDatetime(), 0);
    EXPECT_FALSE(native()->isValid()) << "nothing on an invalid object";
}

}  // namespace
