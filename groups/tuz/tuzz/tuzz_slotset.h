#ifndef INCLUDED_TUZZ_SLOTSET
#define INCLUDED_TUZZ_SLOTSET

// A set of small non-negative integers (slots) below a size that only
// grows until `clear`, kept as a two-level bitmap: one bit per slot, and
// one summary bit per 64-slot word that is set while the word is not
// empty.  `next` finds the least member at or after a slot by skipping
// empty words 64 at a time, so walking the members in order costs the
// members plus one summary word per 4096 slots; `collect` hands over the
// members from a slot on in one call, popping each word's bits in turn.
// `additions` changes whenever a member may have been added, so that a
// walker holding members it collected can tell whether it may miss one.
//
// Thread safety: a value; one thread at a time.
//
//   tuzz::SlotSet set(allocator);
//   set.resize(100);
//   set.insert(7);
//   for (std::size_t s = set.next(0); s != tuzz::SlotSet::k_NONE;
//        s = set.next(s + 1)) { ... }

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tuzz {

class SlotSet {
  public:
    static constexpr std::size_t k_NONE = std::size_t(-1);

    // An empty set of size 0; memory from `basicAllocator` (null: the
    // default allocator).
    explicit SlotSet(kyrma::Allocator *basicAllocator = nullptr);

    // Slots from the present size up to `size` become usable (and are not
    // members); a smaller `size` changes nothing.
    void resize(std::size_t size);

    // No members and size 0.
    void clear();

    // `slot` must be below the size.
    void insert(std::size_t slot)
    {
        const std::size_t word = slot >> 6;
        d_words[word] |= std::uint64_t(1) << (slot & 63);
        d_summary[word >> 6] |= std::uint64_t(1) << (word & 63);
        ++d_additions;
    }
    void erase(std::size_t slot)
    {
        const std::size_t word = slot >> 6;
        if ((d_words[word] &= ~(std::uint64_t(1) << (slot & 63))) == 0) {
            d_summary[word >> 6] &= ~(std::uint64_t(1) << (word & 63));
        }
    }
    bool contains(std::size_t slot) const
    {
        return slot < d_size && (d_words[slot >> 6] >> (slot & 63) & 1) != 0;
    }

    // The least member not below `from`, or `k_NONE`.
    std::size_t next(std::size_t from) const;

    // Writes the least members not below `from`, in increasing order, to
    // `members`, at most `capacity` of them; returns how many.  Fewer than
    // `capacity` means there are no more.
    std::size_t collect(std::size_t  from,
                        std::size_t *members,
                        std::size_t  capacity) const;

    // A count that changes at every `insert` and `clear` (only).
    std::uint64_t additions() const { return d_additions; }

    std::size_t size() const { return d_size; }

  private:
    std::pmr::vector<std::uint64_t> d_words;
    std::pmr::vector<std::uint64_t> d_summary;
    std::size_t                     d_size;
    std::uint64_t                   d_additions;
};

}  // namespace tuzz

#endif
