/*
 * Checks the user-zone functions and `TzConvert` by calling them through the `VariableTest` bench
 * and comparing the outcome's flag, code, text or datetime. `ZoneFixture` joins the bench, a cache
 * over the system's zone files and the group under test, and lets a test change the user's zone
 * between calls. The conversion cases therefore need the system zone files to be present. Tests of
 * a null cache or of registration alone build their own bench instead.
 */
#include <ryhf_localtimefunctions.h>

#include <ryhf_variabletest.t.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ryhf::LocalTimeFunctions;
using ryhf::VariableTest;

// The user's zone is whatever the test last put in `zone`.
struct ZoneFixture {
    // The lambda captures the shared pointer, not the text. Every copy of the function that the
    // group hands to its variables therefore reads the same string, and assigning to `*zone` takes
    // effect at the next call without registering again.
    ZoneFixture()
    : cache(&loader, &t.allocator())
    , zone(std::make_shared<std::string>("America/New_York"))
    , local(&t.registry(), t.id(), &cache,
            [z = zone](std::string *out) { *out = *z; })
    {
    }

    // Declaration order matters: `cache` is built from `loader` and the allocator in `t`, and
    // `local` from the registry, id, cache and `zone`. Destruction runs backwards, so `local`
    // removes its names while the registry still exists.
    VariableTest                 t;
    ryhf::SystemZoneLoader       loader;
    koftzo::ZoneinfoCache        cache;
    std::shared_ptr<std::string> zone;
    LocalTimeFunctions           local;
};

TEST(LocalTimeFunctionsTest, TimezoneNamesTheUsersZone)
{
    ZoneFixture f;
    EXPECT_EQ(0, f.local.timezone().arity());
    VariableTest::Outcome o = f.t.call(f.local.timezone(), {});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ("America/New_York", o.message);
    // Arguments beyond the arity of 0 are ignored, not refused: the outcome is the same as with
    // none.
    o = f.t.call(f.local.timezone(),
                 {VariableTest::number(1), VariableTest::number(2)});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ("America/New_York", o.message);

    *f.zone = "";
    // An empty identifier means no zone is known, which is code 4 and not a successful empty
    // string.
    o = f.t.call(f.local.timezone(), {});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(4, o.code);
    EXPECT_EQ("error getting timezone", o.message);
    // Checked before the arguments.
    for (ryhqiv::FunctionVariable *v :
         {static_cast<ryhqiv::FunctionVariable *>(&f.local.utcToLocal()),
          static_cast<ryhqiv::FunctionVariable *>(&f.local.localToUtc())}) {
        // A text argument alone would give code 1, so code 4 here shows which check runs first.
        o = f.t.call(*v, {f.t.text("x")});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(4, o.code);
        EXPECT_EQ("error getting timezone", o.message);
    }
}

TEST(LocalTimeFunctionsTest, UtcAndLocalBothWays)
{
    ZoneFixture f;
    // Each pair is one instant seen from both sides. New York is 5 hours behind UTC in January
    // (18:04 to 13:04) but 4 in July (17:00 to 13:00), Kolkata adds a half-hour offset (00:00 to
    // 05:30), and the milliseconds must survive.
    struct Case {
        const char    *zone;
        kemt::Datetime utc;
        kemt::Datetime local;
    } cases[] = {
        {"America/New_York", kemt::Datetime(2015, 1, 5, 18, 4, 9, 123),
         kemt::Datetime(2015, 1, 5, 13, 4, 9, 123)},
        {"America/New_York", kemt::Datetime(2015, 7, 5, 17, 0),
         kemt::Datetime(2015, 7, 5, 13, 0)},
        {"Asia/Kolkata", kemt::Datetime(2015, 1, 5, 0, 0),
         kemt::Datetime(2015, 1, 5, 5, 30)},
        {"UTC", kemt::Datetime(2015, 1, 5, 1, 2, 3),
         kemt::Datetime(2015, 1, 5, 1, 2, 3)},
    };
    for (const Case &c : cases) {
        *f.zone = c.zone;
        VariableTest::Outcome o = f.t.call(f.local.utcToLocal(), {f.t.datetime(c.utc)});
        ASSERT_TRUE(o.ok) << c.zone << " " << o.message;
        EXPECT_EQ(c.local, o.datetime) << c.zone;
        // None of the local times falls in a transition, so the way back has a single answer and
        // must give exactly `c.utc`.
        o = f.t.call(f.local.localToUtc(), {f.t.datetime(c.local)});
        ASSERT_TRUE(o.ok) << c.zone << " " << o.message;
        EXPECT_EQ(c.utc, o.datetime) << c.zone;
    }
}

TEST(LocalTimeFunctionsTest, ArgumentAndZoneFailures)
{
    ZoneFixture f;
    // The bench keeps the storage, so one datum can serve several calls.
    const kemd::Datum when = f.t.datetime(kemt::Datetime(2015, 1, 5));
    VariableTest::Outcome o = f.t.call(f.local.utcToLocal(), {f.t.text("x")});
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("invalid args to 'UtcToLocal'", o.message);
    o = f.t.call(f.local.utcToLocal(), {when, when});
    EXPECT_EQ("invalid args to 'UtcToLocal'", o.message);
    o = f.t.call(f.local.localToUtc(), {});
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("invalid args to 'LocalToUtc'", o.message);

    *f.zone = "No/Such_Zone";
    // The identifier is not empty, so it passes the code 4 check and fails only in the conversion,
    // with code 1 and a text that depends on the direction.
    o = f.t.call(f.local.utcToLocal(), {when});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("error converting to local time", o.message);
    o = f.t.call(f.local.localToUtc(), {when});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("error converting from local time", o.message);

    // A local time whose UTC leaves the calendar is refused, not built.
    *f.zone = "Asia/Kolkata";
    // Kolkata is ahead of UTC, so midnight on the first day of year 1 would fall before that year
    // in UTC.
    o = f.t.call(f.local.localToUtc(), {f.t.datetime(kemt::Datetime(1, 1, 1))});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ("error converting from local time", o.message);
}

TEST(LocalTimeFunctionsTest, WithoutACacheNoTimezoneCache)
{
    VariableTest       t;
    // The function does name a zone, so the calls get past "error getting timezone" and reach the
    // null cache. Even "UTC" is not converted without a cache.
    LocalTimeFunctions local(&t.registry(), t.id(), nullptr,
                             [](std::string *out) { *out = "UTC"; });
    const kemd::Datum  when = t.datetime(kemt::Datetime(2015, 1, 5));
    for (ryhqiv::FunctionVariable *v :
         {static_cast<ryhqiv::FunctionVariable *>(&local.utcToLocal()),
          static_cast<ryhqiv::FunctionVariable *>(&local.localToUtc())}) {
        const VariableTest::Outcome o = t.call(*v, {when});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(4, o.code);
        EXPECT_EQ("no timezone cache", o.message);
    }
    ryhf::TzConvert convert(nullptr);
    EXPECT_EQ(3, convert.arity());
    VariableTest::Outcome o = t.call(convert, {when, t.text("UTC"), t.text("UTC")});
    EXPECT_EQ(4, o.code);
    EXPECT_EQ("no timezone cache", o.message);
    // The arguments are checked first.
    o = t.call(convert, {when, t.text("UTC")});
    // Two arguments and a null cache are both wrong here; code 1 instead of 4 tells which one is
    // reported.
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("invalid args to tzconvert", o.message);
}

TEST(LocalTimeFunctionsTest, TzConvertBetweenNamedZones)
{
    VariableTest           t;
    ryhf::SystemZoneLoader loader;
    koftzo::ZoneinfoCache  cache(&loader, &t.allocator());
    ryhf::TzConvert        convert(&cache);
    const kemd::Datum      when = t.datetime(kemt::Datetime(2015, 1, 5, 13, 4, 9));
    VariableTest::Outcome  o    = t.call(
        convert, {when, t.text("America/New_York"), t.text("America/New_York")});
    ASSERT_TRUE(o.ok) << o.message;
    // With the same zone on both sides the wall clock time must come back unchanged.
    EXPECT_EQ(kemt::Datetime(2015, 1, 5, 13, 4, 9), o.datetime);
    o = t.call(convert, {when, t.text("America/New_York"), t.text("Asia/Kolkata")});
    ASSERT_TRUE(o.ok) << o.message;
    // 13:04:09 in New York is 18:04:09 UTC, and adding 5:30 gives 23:34:09 on the same day.
    EXPECT_EQ(kemt::Datetime(2015, 1, 5, 23, 34, 9), o.datetime);

    o = t.call(convert, {when, t.text("America/New_York"), t.text("Nowhere/X")});
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("timezone conversion failed", o.message);
    // An unknown source zone fails with the same text as an unknown target zone.
    o = t.call(convert, {when, t.text("Nowhere/X"), t.text("UTC")});
    EXPECT_EQ("timezone conversion failed", o.message);
    // In turn: too few arguments, a first argument that is not a datetime, a zone that is not
    // text, and too many arguments.
    for (const std::vector<kemd::Datum> &args :
         {std::vector<kemd::Datum>{when, t.text("UTC")},
          {t.text("x"), t.text("UTC"), t.text("UTC")},
          {when, VariableTest::number(1), t.text("UTC")},
          {when, t.text("UTC"), t.text("UTC"), t.text("UTC")}}) {
        o = t.call(convert, args);
        EXPECT_EQ(1, o.code);
        EXPECT_EQ("invalid args to tzconvert", o.message);
    }
}

TEST(LocalTimeFunctionsTest, TheGroupRegistersAndRemovesItsNames)
{
    VariableTest t;
    {
        // The empty function must be tested before it is called, since calling an empty
        // `std::function` throws. The null cache does not matter here because nothing is
        // converted.
        LocalTimeFunctions local(&t.registry(), t.id(), nullptr, {});
        EXPECT_EQ(&local.timezone(), t.find("timezone"));
        EXPECT_EQ(&local.localToUtc(), t.find("localtoutc"));
        EXPECT_EQ(&local.utcToLocal(), t.find("utctolocal"));
        // An empty user time-zone function knows no zone.
        EXPECT_EQ("error getting timezone",
                  t.call(local.timezone(), {}).message);
    }
    // The inner scope has ended, so the group's destructor has run while the registry lives on.
    EXPECT_EQ(nullptr, t.find("timezone"));
    EXPECT_EQ(nullptr, t.find("localtoutc"));
    EXPECT_EQ(nullptr, t.find("utctolocal"));
}

}  // namespace
