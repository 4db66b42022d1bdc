#include <kemcc_inprogresscounter.h>

#include <kyrmt_threadutil.h>

namespace kemcc {

InProgressCounter::InProgressCounter()
: d_slots(new Slot[k_OWNED + k_SHARED])
{
    AsymmetricFence::prepare();   // before any thread can enter
}

InProgressCounter::~InProgressCounter() = default;

void InProgressCounter::waitUntilIdle() const
{
    // Once: an operation entering after the fence reads the flag as the
    // closer left it, so later looks only wait for those already counted.
    AsymmetricFence::heavy(&d_word);
    while (!isIdle()) {
        kyrmt::ThreadUtil::yield();
    }
}

bool InProgressCounter::isIdle() const
{
    for (int i = 0; i < k_OWNED + k_SHARED; ++i) {
        if (d_slots[i].value.load(std::memory_order_seq_cst) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace kemcc
