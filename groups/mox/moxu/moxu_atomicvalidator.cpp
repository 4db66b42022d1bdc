#include <moxu_atomicvalidator.h>

#include <kyrs_assert.h>

#include <sched.h>

namespace moxu {

void AtomicValidator::invalidate(int guardsHeldByCaller)
{
    if (d_count.load() & 1) {
        kyrs::Assert::invokeViolationHandler("!(d_count & 1)", __FILE_NAME__,
                                             __LINE__);
        // Adding 1 again would clear the poison and let guards back in.
        return;
    }
    d_count.fetch_add(1);
    // Half the word is the number of guards inside.
    while ((d_count.load() >> 1) > guardsHeldByCaller) {
        sched_yield();
    }
}

AtomicValidatorGuard::AtomicValidatorGuard(AtomicValidator *validator)
: d_validator_p(validator)
, d_entered(false)
{
    if (!validator) {
        return;
    }
    std::int32_t value = validator->d_count.load();
    while (!(value & 1)) {
        if (validator->d_count.compare_exchange_weak(value, value + 2)) {
            d_entered = true;
            return;
        }
    }
}

AtomicValidatorGuard::~AtomicValidatorGuard()
{
    if (d_entered) {
        d_validator_p->d_count.fetch_sub(2);
    }
}

}  // namespace moxu
