/*
 * Refills the cursor's batch: a restart drops what is held, then tops up from the walk's place.
 */
#include <tuzz_slotsetcursor.h>

#include <algorithm>

namespace tuzz {

void SlotSetCursor::restart()
{
    d_additions = d_set_p->additions();
    d_begin     = 0;
    d_end       = 0;
    d_resume    = d_from;
    topUp();
}

void SlotSetCursor::topUp()
{
    if (d_begin != 0) {
        std::copy(d_members + d_begin, d_members + d_end, d_members);
        d_end  -= d_begin;
        d_begin = 0;
    }
    const std::size_t room  = k_CAPACITY - d_end;
    const std::size_t count = d_set_p->collect(d_resume, d_members + d_end, room);
    d_end += count;
    // A short batch means the set is exhausted; a full one ending at 640 resumes at 641.
    d_resume = count < room ? SlotSet::k_NONE : d_members[d_end - 1] + 1;
}

}  // namespace tuzz
