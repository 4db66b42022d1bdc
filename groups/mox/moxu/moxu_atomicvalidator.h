#ifndef INCLUDED_MOXU_ATOMICVALIDATOR
#define INCLUDED_MOXU_ATOMICVALIDATOR

// Lets an object cut itself off from callbacks that other threads may still
// run on its behalf.  The object makes one `AtomicValidator` (held by a
// shared pointer) and binds a copy of that pointer into every callback it
// hands out; a callback first enters an `AtomicValidatorGuard` and touches
// the object only when the guard is valid.  Before the object goes, its
// owner calls `invalidate`, which forbids new entries and waits until every
// guard inside has left.
//
// One 32-bit word: bit 0 is the poison, the rest twice the number of guards
// inside.  Every change is a sequentially consistent read-modify-write.
//
// Thread safety: guards may enter and leave on any threads at once;
// `invalidate` is called once, from a thread that holds no entered guard of
// the same validator (it would wait for itself forever) or that says how
// many it holds.
//
//   auto validator = std::make_shared<moxu::AtomicValidator>();
//   pool.enqueue([validator, this] {
//       moxu::AtomicValidatorGuard guard(validator.get());
//       if (guard.isValid()) { work(); } });
//   ...  validator->invalidate();   // in the owner's stop or destructor

#include <atomic>
#include <cstdint>

namespace moxu {

class AtomicValidator {
  public:
    // A valid validator with no guard inside.
    AtomicValidator() : d_count(0) {}

    AtomicValidator(const AtomicValidator &) = delete;
    AtomicValidator &operator=(const AtomicValidator &) = delete;

    // Forbids new guards and returns once no guard is inside but the
    // `guardsHeldByCaller` entered guards that the calling thread itself
    // holds (an owner shutting down from inside one of its own callbacks
    // passes 1); with none held, the word is 1 for good afterwards.
    // Calling it a second time is a contract violation ("!(d_count & 1)");
    // when the handler returns, the call returns at once and changes
    // nothing.
    void invalidate(int guardsHeldByCaller = 0);

    // The word: bit 0 set once invalidated, the rest twice the number of
    // guards inside.  For tests and diagnostics.
    std::int32_t count() const { return d_count.load(); }

  private:
    friend class AtomicValidatorGuard;

    std::atomic<std::int32_t> d_count;
};

class AtomicValidatorGuard {
  public:
    // Enters `validator` unless it is null or invalidated.
    explicit AtomicValidatorGuard(AtomicValidator *validator);

    AtomicValidatorGuard(const AtomicValidatorGuard &) = delete;
    AtomicValidatorGuard &operator=(const AtomicValidatorGuard &) = delete;

    // Leaves the validator when it was entered.
    ~AtomicValidatorGuard();

    // True when the guard entered: the callback may touch its object.
    bool isValid() const { return d_entered; }

  private:
    AtomicValidator *d_validator_p;
    bool             d_entered;
};

}  // namespace moxu

#endif
