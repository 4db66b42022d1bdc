#ifndef INCLUDED_KYRMT_THREADNUMBER
#define INCLUDED_KYRMT_THREADNUMBER

// A small number for the calling thread, for structures that keep one slot
// per thread (or per group of threads) so that threads do not all write one
// cache line: the lowest number not held by a live thread, taken on the
// thread's first call and given back when the thread ends, so that the
// threads alive at one time hold distinct small numbers.  Beyond 64 live
// threads, numbers 64 and up are handed out in turn (and may repeat).  A
// thread's destructors that run after its number went back (of
// thread-locals it made before its first call) see one of those: another
// thread may hold the small one by then.
//
// Thread safety: any thread; each thread sees its own number.
//
//   const int slot = kyrmt::ThreadNumber::get() % k_SLOTS;

#include <kyrs_statictls.h>

namespace kyrmt {

struct ThreadNumber {
    // The calling thread's number (>= 0).
    static int get()
    {
        return t_number >= 0 ? t_number : take();
    }

  private:
    // Gives the thread's number back when the thread ends.
    struct Holder;

    // Takes the lowest free number for the calling thread.
    static int take();

    // One of the numbers 64 and up, in turn.
    static int untracked();

    static thread_local Holder t_holder;

    // constinit: other files then read it directly, with no call to a
    // wrapper that checks for a dynamic initialiser on every use.
    static KYRS_STATIC_TLS int t_number;
};

}  // namespace kyrmt

#endif
