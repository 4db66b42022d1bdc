#ifndef INCLUDED_TUZZ_SLOTSETCURSOR
#define INCLUDED_TUZZ_SLOTSETCURSOR

// A walk over the members of a `tuzz::SlotSet` in increasing order that
// stays exact while the set changes under it: each `next` gives the least
// member not below the slot after the one it gave last (at first, not
// below `from`), which is what `set.next(last + 1)` would give at that
// moment.  It collects the members ahead in batches, so that a member
// costs a few instructions instead of a search of the bitmap's words; the
// collected ones that were removed since are passed by (`contains`), and
// when a member was added since (`SlotSet::additions`) it collects again
// from its place, as then one may be missing.
//
// The members collected ahead of the walk can be read (`ahead`) to fetch
// what they stand for early; they may have been removed since.  While the
// set has more, at least `k_AHEAD` of them are held.
//
// Thread safety: one thread, with the set.
//
//   tuzz::SlotSetCursor cursor(&set);
//   for (std::size_t s = cursor.next(); s != tuzz::SlotSet::k_NONE;
//        s = cursor.next()) { ... may insert into or erase from `set` ... }

#include <tuzz_slotset.h>

#include <cstddef>
#include <cstdint>

namespace tuzz {

class SlotSetCursor {
  public:
    static constexpr std::size_t k_AHEAD = 16;

    // A walk over `set` (not owned; it must outlive the cursor) from
    // `from` on.  Nothing is collected before the first `next`.
    explicit SlotSetCursor(const SlotSet *set, std::size_t from = 0)
    : d_set_p(set)
    , d_additions(set->additions() - 1)     // collects at the first `next`
    , d_from(from)
    , d_resume(from)
    , d_begin(0)
    , d_end(0)
    {
    }
    SlotSetCursor(const SlotSetCursor &)            = delete;
    SlotSetCursor &operator=(const SlotSetCursor &) = delete;

    // The least member not below the slot after the one given last (the
    // start at first), or `SlotSet::k_NONE`.
    std::size_t next()
    {
        if (d_set_p->additions() != d_additions) {
            restart();
        }
        for (;;) {
            while (d_begin != d_end) {
                const std::size_t slot = d_members[d_begin++];
                if (d_set_p->contains(slot)) {
                    d_from = slot + 1;
                    if (d_end - d_begin < k_AHEAD && d_resume != SlotSet::k_NONE) {
                        topUp();
                    }
                    return slot;
                }
            }
            if (d_resume == SlotSet::k_NONE) {
                return SlotSet::k_NONE;
            }
            topUp();
        }
    }

    // The `n`th member collected after the one given last (`n` from 1 to
    // `k_AHEAD`), or `SlotSet::k_NONE` when fewer are held; it may no
    // longer be a member.
    std::size_t ahead(std::size_t n) const
    {
        return d_begin + n - 1 < d_end ? d_members[d_begin + n - 1]
                                       : SlotSet::k_NONE;
    }

  private:
    static constexpr std::size_t k_CAPACITY = 64;

    // Collects again from `d_from`, dropping what is held.
    void restart();

    // Moves what is held to the front and collects after it from
    // `d_resume`.
    void topUp();

    // Every member of the set in [`d_from`, `d_resume`) is among
    // `d_members[d_begin, d_end)` (in increasing order) while no member
    // was added since `d_additions` was read; `d_resume` is `k_NONE` when
    // the collected ones reach the end.
    const SlotSet *d_set_p;
    std::uint64_t  d_additions;
    std::size_t    d_from;
    std::size_t    d_resume;
    std::size_t    d_begin;
    std::size_t    d_end;
    std::size_t    d_members[k_CAPACITY];
};

}  // namespace tuzz

#endif
