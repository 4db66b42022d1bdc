#ifndef INCLUDED_VAJI_KEY
#define INCLUDED_VAJI_KEY

// The keys of a keyboard queue: a key with the keyboard state it must be
// pressed in (an escape or a boundary), and a captured keystroke.
//
// A key matches a key or an event when the virtual keys are equal and every
// one of the 256 state bytes has the same bit 7 (down) in both; the other
// bits (toggles) never matter, so Caps Lock being on does not break a match
// while Shift held in one and not the other does.
//
//   vaji::Key enter{};
//   enter.virtualKey = 0x0D;
//   enter.state[0x0D] = 0x80;
//   bool m = vaji::KeyUtil::matches(enter, event);

#include <cstdint>

namespace vaji {

// 257 bytes, no gaps.
struct Key {
    std::uint8_t virtualKey;
    std::uint8_t state[256];
};

// 264 bytes: virtual key, key up (1 for a release), 2 unused bytes, the
// message time in milliseconds, the keyboard state.
struct KeyEvent {
    std::uint8_t  virtualKey;
    std::uint8_t  keyUp;
    std::uint8_t  unused[2];
    std::uint32_t time;
    std::uint8_t  state[256];
};

static_assert(sizeof(Key) == 257, "Key is packed");
static_assert(sizeof(KeyEvent) == 264, "KeyEvent is packed");

struct KeyUtil {
    // The matching rule above, over a virtual key and a state.
    static bool matches(std::uint8_t        virtualKeyA,
                        const std::uint8_t *stateA,
                        std::uint8_t        virtualKeyB,
                        const std::uint8_t *stateB);

    static bool matches(const Key& a, const Key& b);
    static bool matches(const Key& key, const KeyEvent& event);
};

}  // close namespace vaji

#endif
