/*
 * Adds to one of 8 atomic slots picked by thread number, and sums them on demand.
 */
#include <kyrmt_spreadcounter.h>

#include <kyrmt_threadnumber.h>

namespace kyrmt {

SpreadCounter::SpreadCounter()
: d_slots(new Slot[k_SLOTS])
{
}

SpreadCounter::~SpreadCounter() = default;

int SpreadCounter::increment()
{
    // Threads numbered 3 and 11 both get slot 3, so the add must be atomic.
    const int slot = ThreadNumber::get() % k_SLOTS;
    d_slots[slot].value.fetch_add(1, std::memory_order_seq_cst);
    return slot;
}

long SpreadCounter::sum() const
{
    long total = 0;
    // Slots are read in turn, so the total is no snapshot while others change them.
    for (int i = 0; i < k_SLOTS; ++i) {
        total += d_slots[i].value.load(std::memory_order_seq_cst);
    }
    return total;
}

}  // namespace kyrmt
