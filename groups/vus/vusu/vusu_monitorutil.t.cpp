#include <vusu_monitorutil.h>

#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <winuser_desktop.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

class MonitorUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        winuser::DesktopTestHook::setMonitors({
            winuser::Monitor{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
            winuser::Monitor{RECT{-1280, 100, 0, 1124}, RECT{-1280, 130, 0, 1124}},
        });
    }
    void TearDown() override { winuser::DesktopTestHook::setMonitors({}); }

    // The geometry as text: one line per monitor.
    static std::string geometry()
    {
        kemd::ManagedDatum result;
        vusu::MonitorUtil::getDesktopGeometry(&result);
        if (zukt::ScriptValue::isUndefined(result.datum())) {
            return "undefined";
        }
        std::ostringstream text;
        text << result.datum();
        return text.str();
    }

    static HMONITOR second()
    {
        return MonitorFromPoint(POINT{-10, 500}, 0);
    }
};

TEST_F(MonitorUtilTest, DescribesEveryMonitorInOrderOfEnumeration)
{
    kemd::ManagedDatum result;
    vusu::MonitorUtil::getDesktopGeometry(&result);
    ASSERT_EQ(kemd::Datum::e_ARRAY, result.datum().type());
    ASSERT_EQ(2, int(result.datum().theArray().length()));
    struct Case {
        int  index;
        int  full[4];  // left, right, top, bottom
        int  work[4];
        bool primary;
    };
    const Case cases[] = {
        {0, {0, 1920, 0, 1080}, {0, 1920, 0, 1040}, true},
        {1, {-1280, 0, 100, 1124}, {-1280, 0, 130, 1124}, false},
    };
    for (const Case &c : cases) {
        const kemd::DatumMapRef monitor = result.datum().theArray()[c.index].theMap();
        const char *const       keys[]  = {"left", "right", "top", "bottom"};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c.full[k], monitor.find("fullRect")->theMap().find(keys[k])->theInteger())
                << c.index << " " << keys[k];
            EXPECT_EQ(c.work[k], monitor.find("workingRect")->theMap().find(keys[k])->theInteger())
                << c.index << " " << keys[k];
        }
        EXPECT_EQ(c.primary, monitor.find("primary")->theBoolean()) << c.index;
    }
}

TEST_F(MonitorUtilTest, SkipsAMonitorWithoutInformationAndIsUndefinedWhenEnumerationFails)
{
    winuser::DesktopTestHook::failInfo(second());
    kemd::ManagedDatum result;
    vusu::MonitorUtil::getDesktopGeometry(&result);
    ASSERT_EQ(kemd::Datum::e_ARRAY, result.datum().type());
    EXPECT_EQ(1, int(result.datum().theArray().length()));

    winuser::DesktopTestHook::failEnumeration(true);
    EXPECT_EQ("undefined", geometry());
    RECT untouched = {1, 2, 3, 4};
    EXPECT_FALSE(vusu::MonitorUtil::getMonitorRect(0, &untouched));
    EXPECT_EQ(1, untouched.left);
}

TEST_F(MonitorUtilTest, RectangleLookupByIndex)
{
    struct Case {
        int  index;
        bool found;
        RECT expected;
    };
    const Case cases[] = {
        {0, true, RECT{0, 0, 1920, 1080}},
        {1, true, RECT{-1280, 100, 0, 1124}},
        {2, false, RECT{7, 7, 7, 7}},
        {-1, false, RECT{7, 7, 7, 7}},
    };
    for (const Case &c : cases) {
        RECT rect = {7, 7, 7, 7};
        EXPECT_EQ(c.found, vusu::MonitorUtil::getMonitorRect(c.index, &rect)) << c.index;
        EXPECT_EQ(c.expected.left, rect.left) << c.index;
        EXPECT_EQ(c.expected.top, rect.top) << c.index;
        EXPECT_EQ(c.expected.right, rect.right) << c.index;
        EXPECT_EQ(c.expected.bottom, rect.bottom) << c.index;
    }
    EXPECT_FALSE(vusu::MonitorUtil::getMonitorRect(0, nullptr));
}

}  // close unnamed namespace
