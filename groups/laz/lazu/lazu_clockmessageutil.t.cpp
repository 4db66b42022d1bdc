#include <lazu_clockmessageutil.h>
#include <lazu_messagetest.t.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace {

using kemd::Datum;

class ClockMessageUtilTest : public lazu_messagetest::MessageTest {
  protected:
    int parseFails() const
    {
        int count = 0;
        for (const auto &p : d_observer.publications()) {
            count += p.category == "lazu.ClockMessageUtil" &&
                     p.severity == kivl_Severity::e_ERROR &&
                     p.message == "parse fail";
        }
        return count;
    }
};

struct Outputs {
    int          type  = 9;
    std::int64_t time  = 9;
    std::int64_t ticks = 9;
    std::string  zone  = "none";

    bool parse(const hudt::Message &message)
    {
        return lazu::ClockMessageUtil::parseClockUpdate(&type, &time, &ticks,
                                                        &zone, message);
    }
};

TEST_F(ClockMessageUtilTest, TimeSynchronisationAndTimeZoneUpdates)
{
    Outputs sync;
    ASSERT_TRUE(sync.parse(message({{"updateType", Datum::createInteger(0)},
                                    {"time", i64(1700000000123LL)},
                                    {"tickcount", i64(5000000000LL)}})));
    EXPECT_EQ(0, sync.type);
    EXPECT_EQ(1700000000123LL, sync.time);
    EXPECT_EQ(5000000000LL, sync.ticks);
    EXPECT_EQ("none", sync.zone);

    Outputs zone;
    ASSERT_TRUE(zone.parse(message(
        {{"updateType", Datum::createInteger(1)},
         {"timezone", Datum::createStringRef("Europe/London", nullptr)}})));
    EXPECT_EQ(1, zone.type);
    EXPECT_EQ("Europe/London", zone.zone);
    EXPECT_EQ(9, zone.time);
    EXPECT_EQ(0, parseFails());
}

TEST_F(ClockMessageUtilTest, IncompleteUpdatesFailWithoutALog)
{
    Outputs noTicks;
    EXPECT_FALSE(noTicks.parse(message({{"updateType", Datum::createInteger(0)},
                                        {"time", i64(42)}})));
    EXPECT_EQ(9, noTicks.type);
    EXPECT_EQ(42, noTicks.time) << "read before the failure";

    Outputs intTicks;
    EXPECT_FALSE(intTicks.parse(message({{"updateType", Datum::createInteger(0)},
                                         {"time", i64(42)},
                                         {"tickcount", Datum::createInteger(1)}})));

    Outputs numericZone;
    EXPECT_FALSE(numericZone.parse(message({{"updateType", Datum::createInteger(1)},
                                            {"timezone", Datum::createInteger(3)}})));
    EXPECT_EQ(9, numericZone.type);

    Outputs other;
    EXPECT_FALSE(other.parse(message({{"updateType", Datum::createInteger(2)},
                                      {"time", i64(1)},
                                      {"tickcount", i64(2)}})));
    EXPECT_EQ(9, other.type);
    EXPECT_EQ(9, other.time);
    EXPECT_EQ(9, other.ticks);
    EXPECT_EQ(0, parseFails());
}

TEST_F(ClockMessageUtilTest, UnreadableUpdatesLogParseFail)
{
    Outputs json;
    hudt::Message jsonUpdate;
    laze::HudMessageUtil::addPayload(
        &jsonUpdate, "{\"updateType\":0,\"time\":1,\"tickcount\":2}",
        &d_factory, nullptr, "application/json");
    EXPECT_FALSE(json.parse(jsonUpdate)) << "updateType is a DOUBLE";
    EXPECT_EQ(1, parseFails());

    Outputs others;
    EXPECT_FALSE(others.parse(hudt::Message()));
    EXPECT_FALSE(others.parse(message({{"time", i64(1)}})));
    EXPECT_FALSE(others.parse(message({{"updateType", i64(0)}})));
    hudt::Message array;
    laze::HudMessageUtil::addPayload(&array, "[0]", &d_factory, nullptr,
                                     "application/json");
    EXPECT_FALSE(others.parse(array));
    EXPECT_EQ(5, parseFails());
    EXPECT_EQ(9, others.type);
}

}  // namespace
