#include <lazp_alarmservice.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AlarmServiceTest, CalledThroughTheProtocol)
{
    struct Alarms : lazp::AlarmService {
        std::string text;
        int         code = 0;
        void raise(std::string_view alarm, int alarmCode) override
        {
            text = alarm;
            code = alarmCode;
        }
    } alarms;
    static_cast<lazp::AlarmService &>(alarms).raise("load failed", 44);
    EXPECT_EQ("load failed", alarms.text);
    EXPECT_EQ(44, alarms.code);
}

}  // namespace
