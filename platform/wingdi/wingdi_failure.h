#ifndef INCLUDED_WINGDI_FAILURE
#define INCLUDED_WINGDI_FAILURE

// Failures on request: a test makes the calling thread's next call of one
// kind fail once, as the system's GDI may when it runs out of resources, so
// that callers' failure and clean-up paths can be tested.  The calls fail
// the way they document (NULL, FALSE or 0) and change nothing.
//
// Thread safety: each thread has its own pending failures.
//
//   wingdi::FailureTestHook::failNext(wingdi::GdiCall::e_BIT_BLT);
//   BitBlt(...);                                   // FALSE, once
//   wingdi::FailureTestHook::reset();              // drop what is still pending

namespace wingdi {

enum class GdiCall {
    e_CREATE_COMPATIBLE_DC,
    e_BIT_BLT,
    e_GET_DIBITS,
    e_CREATE_ICON_INDIRECT,
    e_STRETCH_BLT
};

struct FailureTestHook {
    // Makes this thread's next `call` fail once.
    static void failNext(GdiCall call);

    // Drops this thread's pending failures.
    static void reset();
};

// Whether this call of `call` is to fail (and so consumes the request).
bool takeFailure(GdiCall call);

}  // namespace wingdi

#endif
