#include <vaji_key.h>

#include <cstring>

namespace vaji {

bool KeyUtil::matches(std::uint8_t        virtualKeyA,
                      const std::uint8_t *stateA,
                      std::uint8_t        virtualKeyB,
                      const std::uint8_t *stateB)
{
    if (virtualKeyA != virtualKeyB) {
        return false;
    }
    // Eight bytes at a time: only the down bits of each byte are compared.
    const std::uint64_t downBits = 0x8080808080808080ULL;
    for (int i = 0; i < 256; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, stateA + i, 8);
        std::memcpy(&b, stateB + i, 8);
        if ((a ^ b) & downBits) {
            return false;
        }
    }
    return true;
}

bool KeyUtil::matches(const Key& a, const Key& b)
{
    return matches(a.virtualKey, a.state, b.virtualKey, b.state);
}

bool KeyUtil::matches(const Key& key, const KeyEvent& event)
{
    return matches(key.virtualKey, key.state, event.virtualKey, event.state);
}

}  // close namespace vaji
