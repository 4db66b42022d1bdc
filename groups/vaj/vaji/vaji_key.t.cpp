#include <vaji_key.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace {

vaji::Key makeKey(std::uint8_t vk)
{
    vaji::Key k{};
    k.virtualKey = vk;
    return k;
}

}  // close unnamed namespace

TEST(VajiKey, Layout)
{
    EXPECT_EQ(1u, offsetof(vaji::Key, state));
    EXPECT_EQ(1u, offsetof(vaji::KeyEvent, keyUp));
    EXPECT_EQ(4u, offsetof(vaji::KeyEvent, time));
    EXPECT_EQ(8u, offsetof(vaji::KeyEvent, state));
}

TEST(VajiKey, OnlyVirtualKeyAndBit7OfEachStateByteMatter)
{
    struct Case {
        int          index;    // state byte changed in the second key
        std::uint8_t value;
        bool         match;
    } cases[] = {
        {0x14, 0x01, true},    // Caps Lock toggled on in one only
        {0x10, 0x7F, true},    // all low bits
        {0x10, 0x80, false},   // Shift held in one only
        {0, 0x80, false},      // first byte
        {255, 0x80, false},    // last byte
        {255, 0x81, false},
    };
    for (const Case& c : cases) {
        vaji::Key a = makeKey('A');
        a.state[int{'A'}] = 0x80;
        vaji::Key b = a;
        b.state[c.index] = c.value;
        EXPECT_EQ(c.match, vaji::KeyUtil::matches(a, b)) << c.index;
        EXPECT_EQ(c.match, vaji::KeyUtil::matches(b, a)) << c.index;

        vaji::KeyEvent e{};
        e.virtualKey = b.virtualKey;
        e.keyUp = 1;
        e.time = 1234;
        std::copy(b.state, b.state + 256, e.state);
        EXPECT_EQ(c.match, vaji::KeyUtil::matches(a, e)) << c.index;
    }
    vaji::Key a = makeKey('A');
    vaji::Key b = makeKey('B');
    EXPECT_FALSE(vaji::KeyUtil::matches(a, b));
    EXPECT_TRUE(vaji::KeyUtil::matches(a, a));
}
