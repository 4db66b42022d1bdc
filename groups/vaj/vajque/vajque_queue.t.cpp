/*
 * Checks the in-memory queue through its public methods: the matching of escapes, the counting of
 * keys added twice, the cut that a boundary makes in the event list, and the state snapshot. Two
 * helpers build keys and events from a list of keys held down. The tests construct queues of their
 * own, so no state passes from one test to the next.
 */
#include <vajque_queue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

vaji::Key key(std::uint8_t vk, std::initializer_list<int> down = {})
{
    vaji::Key k{};
    k.virtualKey = vk;
    // 0x80 is the down bit of a key state byte; bytes not listed stay zero, meaning up and not
    // toggled.
    for (int d : down) k.state[d] = 0x80;
    return k;
}

// `down` is the keyboard state stored with the event. It is separate from `vk` and `up`, so a
// press that should match a key has to list its own key there too.
vaji::KeyEvent event(std::uint8_t vk, bool up, std::uint32_t time,
                     std::initializer_list<int> down = {})
{
    vaji::KeyEvent e{};
    e.virtualKey = vk;
    e.keyUp = up;
    e.time = time;
    for (int d : down) e.state[d] = 0x80;
    return e;
}

}  // close unnamed namespace

TEST(VajqueQueue, EscapeMatchingIgnoresToggleBitsButNotDownBits)
{
    vajque::Queue q;
    ASSERT_EQ(0, q.addEscape(key('A', {'A'})));
    vaji::KeyEvent e = event('A', false, 1, {'A'});
    e.state[0x14] = 0x01;                         // Caps Lock on
    bool r = false;
    ASSERT_EQ(0, q.isEscape(&r, e));
    EXPECT_TRUE(r);
    // The escape was added with only 'A' down, so a second down bit makes the states differ, while
    // the toggle bit set above did not.
    e.state[0x10] = 0x80;                         // Shift held too
    ASSERT_EQ(0, q.isEscape(&r, e));
    EXPECT_FALSE(r);
}

TEST(VajqueQueue, EscapesAndBoundariesAreMultisets)
{
    vajque::Queue q;
    const vaji::Key k = key('E', {'E'});
    const vaji::KeyEvent e = event('E', false, 0, {'E'});
    bool r = false;
    q.addEscape(k);
    q.addEscape(k);
    // Two adds less one remove leave one copy, so the key still counts as an escape. The second
    // remove takes the last copy and the third finds none.
    EXPECT_EQ(0, q.removeEscape(k));
    q.isEscape(&r, e);
    EXPECT_TRUE(r);
    EXPECT_EQ(0, q.removeEscape(k));
    q.isEscape(&r, e);
    EXPECT_FALSE(r);
    EXPECT_EQ(-1, q.removeEscape(k));

    q.addBoundary(k);
    q.addBoundary(k);
    EXPECT_EQ(0, q.removeBoundary(k));
    q.pushEvent(event('X', false, 1));
    q.pushEvent(e);
    q.pushEvent(event('Y', false, 2));
    std::vector<vaji::KeyEvent> out;
    q.takeEvents(&out);
    // The take ends with the 'E' event, the second of the three pushed, and leaves 'Y' queued.
    // Without the remaining boundary it would have returned 3.
    EXPECT_EQ(2u, out.size());                    // still a boundary
    EXPECT_EQ(0, q.removeBoundary(k));
    EXPECT_EQ(-1, q.removeBoundary(k));
}

TEST(VajqueQueue, TakeEventsStopsAfterFirstBoundaryAndAppends)
{
    kyrma::TestAllocator ta;
    {
        vajque::Queue q(&ta);
        q.addBoundary(key(0x0D, {0x0D}));
        q.pushEvent(event('A', false, 1, {'A'}));
        q.pushEvent(event('A', true, 2));
        q.pushEvent(event(0x0D, false, 3, {0x0D}));
        q.pushEvent(event(0x0D, true, 4));
        q.pushEvent(event('B', false, 5, {'B'}));

        // One element is there beforehand, so a take that cleared or overwrote the vector would
        // show.
        std::vector<vaji::KeyEvent> out(1, event('Z', false, 99));
        ASSERT_EQ(0, q.takeEvents(&out));
        ASSERT_EQ(4u, out.size());
        EXPECT_EQ('Z', out[0].virtualKey);
        EXPECT_EQ(1u, out[1].time);
        EXPECT_EQ(2u, out[2].time);
        EXPECT_EQ(3u, out[3].time);
        // The events with times 4 and 5 stay behind the boundary press.
        EXPECT_EQ(2u, q.size());

        out.clear();
        // The release of 0x0D at time 4 carries no down bits, so it does not match the boundary
        // and the take runs to the end.
        ASSERT_EQ(0, q.takeEvents(&out));         // no boundary left: all
        ASSERT_EQ(2u, out.size());
        EXPECT_EQ(4u, out[0].time);
        EXPECT_EQ(1, out[0].keyUp);
        EXPECT_EQ(5u, out[1].time);
        EXPECT_EQ(0u, q.size());
        // The event list is empty now, but the boundary key still occupies memory from `ta`; the
        // inner scope then destroys the queue before the last count.
        EXPECT_GT(ta.numBlocksInUse(), 0);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(VajqueQueue, StateStartsZeroAndRoundTrips)
{
    vajque::Queue q;
    std::uint8_t s[256];
    // The non-zero fill shows that `getState` really writes the zeros.
    std::fill(s, s + 256, 0xEE);
    ASSERT_EQ(0, q.getState(s));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, s[i]) << i;
    // Every index gets a value of its own, 0 to 255, so a shifted or shortened copy would fail the
    // comparison.
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(0, q.setState(s));
    std::uint8_t t[256] = {};
    ASSERT_EQ(0, q.getState(t));
    EXPECT_EQ(0, std::memcmp(s, t, 256));
}
