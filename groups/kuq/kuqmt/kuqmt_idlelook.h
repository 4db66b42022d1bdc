#ifndef INCLUDED_KUQMT_IDLELOOK
#define INCLUDED_KUQMT_IDLELOOK

// When an idle dispatcher looks for requests before it waits in poll.  A
// look pays where the next request comes within it (a requester on another
// processor answering at once); where it does not, the look only holds a
// processor that the threads producing that request need (with as many
// busy threads as processors, each empty look delays the next hop by its
// whole length).  So a look that found nothing makes the dispatcher skip
// the looks of its next idle waits, one, then two, four and so on up to
// `k_MAX_SKIPPED`, and a look that found a request looks again at once.
//
// Thread safety: one thread (the dispatcher's) uses an object.
//
//   kuqmt_IdleLook idle;
//   if (idle.shouldLook()) {
//       idle.lookEnded(lookForRequests());
//   }

class kuqmt_IdleLook {
  public:
    // The most idle waits skipped after an empty look.
    static const int k_MAX_SKIPPED = 64;

    // Whether this idle wait looks first; a wait that does not counts
    // towards the end of the skip.
    bool shouldLook()
    {
        if (d_toSkip > 0) {
            --d_toSkip;
            return false;
        }
        return true;
    }

    // Tells how the look went: `found` when requests came during it.
    void lookEnded(bool found);

    // The idle waits still to skip.
    int toSkip() const { return d_toSkip; }

  private:
    int d_toSkip = 0;    // waits left without a look
    int d_skipped = 0;   // the skip after the last empty look; 0 after a find
};

#endif
