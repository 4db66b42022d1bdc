#include <vajshm_regionutil.h>

#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vajshm_regionutil_test {
namespace {

using vajshm::RegionUtil;

vaji::Key key(std::uint8_t vk, int down = -1, std::uint8_t toggles = 0)
{
    vaji::Key k{};
    k.virtualKey = vk;
    std::memset(k.state, toggles, 256);
    if (down >= 0) k.state[down] |= 0x80;
    return k;
}

vaji::KeyEvent event(std::uint8_t vk, std::uint32_t time, int down = -1)
{
    vaji::KeyEvent e{};
    e.virtualKey = vk;
    e.time = time;
    if (down >= 0) e.state[down] = 0x80;
    return e;
}

void setCount(std::uint8_t *region, std::uint32_t n)
{
    region[4] = std::uint8_t(n);
    region[5] = std::uint8_t(n >> 8);
    region[6] = std::uint8_t(n >> 16);
    region[7] = std::uint8_t(n >> 24);
}

struct RegionUtilTest : ::testing::Test {
    RegionUtilTest()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(0, 255, 0, 0);
        d_manager = std::make_unique<kivl_LoggerManager>(&d_observer, c);
    }
    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_manager;
    std::vector<std::uint8_t> keys = std::vector<std::uint8_t>(
        RegionUtil::k_KEY_REGION_SIZE, 0xCC);
    std::vector<std::uint8_t> events = std::vector<std::uint8_t>(
        RegionUtil::k_EVENT_REGION_SIZE, 0xCC);
};


TEST_F(RegionUtilTest, InitialContentAndLayout)
{
    RegionUtil::initCountRegion(keys.data());
    EXPECT_EQ(1, keys[0]);
    EXPECT_EQ(0, keys[1] | keys[2] | keys[3]);
    EXPECT_EQ(0u, RegionUtil::count(keys.data()));

    std::vector<std::uint8_t> state(RegionUtil::k_STATE_REGION_SIZE, 0xCC);
    RegionUtil::initStateRegion(state.data());
    EXPECT_EQ(1, state[0]);
    std::uint8_t s[256];
    RegionUtil::getState(s, state.data());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, s[i]);

    // An event entry: key, up, two bytes left alone, time LE at +4, state.
    RegionUtil::initCountRegion(events.data());
    vaji::KeyEvent e = event('A', 0x01020304, 0x10);
    e.keyUp = 1;
    e.unused[0] = e.unused[1] = 0x55;
    ASSERT_EQ(0, RegionUtil::pushEvent(events.data(), e));
    ASSERT_EQ(0, RegionUtil::pushEvent(events.data(), event('B', 9)));
    const std::uint8_t *p = events.data() + 8;
    EXPECT_EQ('A', p[0]);
    EXPECT_EQ(1, p[1]);
    EXPECT_EQ(0xCC, p[2]);
    EXPECT_EQ(0xCC, p[3]);
    EXPECT_EQ(0x04, p[4]);
    EXPECT_EQ(0x01, p[7]);
    EXPECT_EQ(0x80, p[8 + 0x10]);
    EXPECT_EQ('B', p[264]);
    EXPECT_EQ(2, events[4]);

    RegionUtil::addKey(keys.data(), key('K', 3));
    RegionUtil::addKey(keys.data(), key('L'));
    EXPECT_EQ('K', keys[8]);
    EXPECT_EQ(0x80, keys[8 + 1 + 3]);
    EXPECT_EQ('L', keys[8 + 257]);
}

TEST_F(RegionUtilTest, RemoveKeepsOrderAndTakesOnlyFirstMatch)
{
    RegionUtil::initCountRegion(keys.data());
    RegionUtil::addKey(keys.data(), key('A'));
    RegionUtil::addKey(keys.data(), key('B'));
    RegionUtil::addKey(keys.data(), key('C'));
    ASSERT_EQ(0, RegionUtil::removeKey(keys.data(), key('B', -1, 0x01)));
    EXPECT_EQ(2u, RegionUtil::count(keys.data()));
    EXPECT_EQ('A', keys[8]);
    EXPECT_EQ('C', keys[8 + 257]);
    EXPECT_EQ(-1, RegionUtil::removeKey(keys.data(), key('B')));
    EXPECT_EQ(-1, RegionUtil::removeKey(keys.data(), key('A', 0x10)));

    // Two matching entries (toggles differ): the first goes.
    RegionUtil::addKey(keys.data(), key('A', -1, 0x01));
    ASSERT_EQ(0, RegionUtil::removeKey(keys.data(), key('A')));
    EXPECT_EQ(2u, RegionUtil::count(keys.data()));
    EXPECT_EQ('C', keys[8]);
    EXPECT_EQ('A', keys[8 + 257]);
    EXPECT_EQ(0x01, keys[8 + 257 + 1]);

    bool r = false;
    ASSERT_EQ(0, RegionUtil::findKey(&r, keys.data(), event('C', 0)));
    EXPECT_TRUE(r);
    ASSERT_EQ(0, RegionUtil::findKey(&r, keys.data(), event('C', 0, 0x10)));
    EXPECT_FALSE(r);
}

TEST_F(RegionUtilTest, FullListsRefuseThe257thEntry)
{
    RegionUtil::initCountRegion(keys.data());
    RegionUtil::initCountRegion(events.data());
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(0, RegionUtil::addKey(keys.data(), key(std::uint8_t(i))));
        ASSERT_EQ(0, RegionUtil::pushEvent(events.data(), event(1, i)));
    }
    EXPECT_EQ(-1, RegionUtil::addKey(keys.data(), key(1)));
    EXPECT_EQ(-1, RegionUtil::pushEvent(events.data(), event(1, 999)));
    EXPECT_EQ(256u, RegionUtil::count(keys.data()));
    EXPECT_EQ(256u, RegionUtil::count(events.data()));
    EXPECT_EQ(0, d_observer.numPublications());   // full is not damage
}

TEST_F(RegionUtilTest, TakeEventsUpToFirstBoundaryAndCompacts)
{
    RegionUtil::initCountRegion(events.data());
    const int enter = 0x0D;
    const struct { std::uint8_t vk; int down; } typed[] = {
        {'A', 'A'}, {'A', -1}, {enter, enter}, {enter, -1}, {'B', 'B'}};
    std::uint32_t t = 1;
    for (const auto& k : typed) {
        RegionUtil::pushEvent(events.data(), event(k.vk, t++, k.down));
    }
    std::vector<vaji::Key> boundaries;
    RegionUtil::initCountRegion(keys.data());
    RegionUtil::addKey(keys.data(), key(enter, enter));
    RegionUtil::addKey(keys.data(), key(enter, enter, 0x01));   // same key
    ASSERT_EQ(0, RegionUtil::copyKeys(&boundaries, keys.data()));
    EXPECT_EQ(1u, boundaries.size());

    std::vector<vaji::KeyEvent> out(1, event('Z', 0));
    ASSERT_EQ(0, RegionUtil::takeEvents(&out, events.data(), boundaries));
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ('Z', out[0].virtualKey);
    EXPECT_EQ(1u, out[1].time);
    EXPECT_EQ(3u, out[3].time);
    EXPECT_EQ(2u, RegionUtil::count(events.data()));
    EXPECT_EQ(enter, events[8]);
    EXPECT_EQ('B', events[8 + 264]);

    out.clear();
    ASSERT_EQ(0, RegionUtil::takeEvents(&out, events.data(), boundaries));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(4u, out[0].time);
    EXPECT_EQ(5u, out[1].time);
    EXPECT_EQ(0u, RegionUtil::count(events.data()));
}

TEST_F(RegionUtilTest, DamagedCountFailsEveryListOperationAndIsLogged)
{
    for (std::uint32_t bad : {257u, 0xFFFFFFFFu, 0x80000000u}) {
        setCount(keys.data(), bad);
        setCount(events.data(), bad);
        const std::vector<std::uint8_t> before = events;
        bool r = true;
        std::vector<vaji::Key> ks;
        std::vector<vaji::KeyEvent> out;
        EXPECT_EQ(-1, RegionUtil::addKey(keys.data(), key('A')));
        EXPECT_EQ(-1, RegionUtil::removeKey(keys.data(), key('A')));
        EXPECT_EQ(-1, RegionUtil::findKey(&r, keys.data(), event('A', 0)));
        EXPECT_EQ(-1, RegionUtil::copyKeys(&ks, keys.data()));
        EXPECT_EQ(-1, RegionUtil::pushEvent(events.data(), event('A', 0)));
        EXPECT_EQ(-1, RegionUtil::takeEvents(&out, events.data(), ks));
        EXPECT_TRUE(ks.empty());
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(before, events);
        EXPECT_EQ(bad, RegionUtil::count(keys.data()));
    }
    ASSERT_EQ(18, d_observer.numPublications());
    const kivl_TestObserver::Publication p = d_observer.publication(0);
    EXPECT_EQ("VAJSHM.QUEUE", p.category);
    EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
    EXPECT_NE(std::string::npos, p.message.find("257"));
}

}  // close unnamed namespace
}  // close namespace vajshm_regionutil_test
