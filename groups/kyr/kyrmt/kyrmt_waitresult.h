#ifndef INCLUDED_KYRMT_WAITRESULT
#define INCLUDED_KYRMT_WAITRESULT

// The results of the timed waits of this package (timed semaphores and
// conditions): 0 when the wait ended because what it waited for happened,
// `e_TIMED_OUT` when the deadline passed first, and `e_FAILED` when the
// system refused the wait.  Callers that only need "woken or not" test for 0.
//
//   int rc = semaphore.timedWait(deadline);
//   if (rc == kyrmt::WaitResult::e_TIMED_OUT) { ... }

namespace kyrmt {

struct WaitResult {
    enum Enum {
        e_SUCCESS   = 0,
        e_TIMED_OUT = 1,
        e_FAILED    = -1
    };

    // "SUCCESS", "TIMED_OUT", "FAILED" or "(* UNKNOWN *)"; static storage.
    static const char *name(int value) noexcept;
};

}  // namespace kyrmt

#endif
