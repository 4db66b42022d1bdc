#ifndef INCLUDED_VAJSHM_REGIONUTIL
#define INCLUDED_VAJSHM_REGIONUTIL

// The formats of a shared keyboard queue's regions, read and written in
// place.  Every region is little-endian with no gaps and starts with a
// header word (1 once initialised, never read):
//
//   key list (escapes, boundaries), 65,800 bytes: count u32 at 4, then 256
//     entries of 257 bytes at 8 (virtual key, 256 state bytes);
//   state, 260 bytes: the 256-byte snapshot at 4;
//   events, 67,592 bytes: count u32 at 4, then 256 entries of 264 bytes at
//     8 (virtual key, key up, 2 bytes never written, time u32 at +4, state
//     at +8).
//
// Valid entries are packed at the front, oldest first.  The regions are
// shared with other processes, so their contents are outside input: a
// count above 256 makes the operation fail with -1 and an ERROR record,
// and nothing past entry 256 is ever read or written.
//
// The caller holds the region's lock and passes a region of the right size.
//
//   std::uint8_t *events = ...;   // 67,592 bytes
//   vajshm::RegionUtil::initCountRegion(events);
//   vajshm::RegionUtil::pushEvent(events, event);

#include <vaji_key.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vajshm {

struct RegionUtil {
    static constexpr std::size_t k_MAX_ENTRIES       = 256;
    static constexpr std::size_t k_KEY_ENTRY_SIZE    = 257;
    static constexpr std::size_t k_EVENT_ENTRY_SIZE  = 264;
    static constexpr std::size_t k_ENTRIES_OFFSET    = 8;
    static constexpr std::size_t k_KEY_REGION_SIZE   = 65800;
    static constexpr std::size_t k_STATE_REGION_SIZE = 260;
    static constexpr std::size_t k_EVENT_REGION_SIZE = 67592;

    // Header word 1 and count 0 (key list or events region).
    static void initCountRegion(std::uint8_t *region);

    // Header word 1 and an all-zero snapshot.
    static void initStateRegion(std::uint8_t *region);

    // Appends `key`; -1 when the list is full or damaged.
    static int addKey(std::uint8_t *region, const vaji::Key& key);

    // Removes the first entry matching `key`, moving later ones down; -1
    // when none matches or the list is damaged.
    static int removeKey(std::uint8_t *region, const vaji::Key& key);

    // Sets `*result` to whether an entry matches `event`; -1 when damaged.
    static int findKey(bool *result, const std::uint8_t *region,
                       const vaji::KeyEvent& event);

    // Appends the entries to `keys`, skipping those matching one already
    // there; -1 when damaged.
    static int copyKeys(std::vector<vaji::Key> *keys,
                        const std::uint8_t     *region);

    static void setState(std::uint8_t *region, const std::uint8_t *state);
    static void getState(std::uint8_t *state, const std::uint8_t *region);

    // Appends `event` (the 2 unused bytes untouched); -1 when full or
    // damaged.
    static int pushEvent(std::uint8_t *region, const vaji::KeyEvent& event);

    // Moves the events up to and including the first matching one of
    // `boundaries` (all when none does) to the back of `out` and the rest
    // to the front; -1 when damaged.
    static int takeEvents(std::vector<vaji::KeyEvent>  *out,
                          std::uint8_t                 *region,
                          const std::vector<vaji::Key>& boundaries);

    // The stored count, unchecked.
    static std::uint32_t count(const std::uint8_t *region);
};

}  // close namespace vajshm

#endif
