#ifndef INCLUDED_WYBHUD_JOBGATE
#define INCLUDED_WYBHUD_JOBGATE

// Lets a handler cut itself off from the jobs it queued to an executor,
// where the jobs borrow the gate instead of sharing it.  A shared validator
// costs every job two locked operations on a count that the queuing thread
// and the executor's thread take turns to own; a job here carries a ticket
// (the gate's address and the owner's term) and touches only the gate's
// word, and only when it runs.
//
// Gates are never freed: a closed gate goes back to a process-wide list and
// serves a later owner under the next term.  A ticket of an earlier term
// enters nothing, so a job that outlives its handler stays shut out also
// when the gate guards another handler by then.  The term is 32 bits: a
// ticket would have to wait through 2^32 owners of its gate to be let in.
//
// One 64-bit word: the term in the upper half; in the lower, bit 0 set once
// closed and the rest twice the number of guards inside.  A guard enters
// with one compare-and-swap that checks term, bit and count at once.
//
// Thread safety: guards may enter and leave on any threads at once;
// `ticket` from any thread until the owner goes, also while it closes;
// `close` from the owner's thread, holding no guard of the gate (it waits
// until every guard inside has left).
//
//   wybhud::JobGate gate;
//   executor([ticket = gate.ticket(), this] {
//       wybhud::JobGate::Guard guard(ticket);
//       if (guard.isValid()) { work(); } });
//   ...  gate.close();   // in the owner's destructor

#include <atomic>
#include <cstdint>

namespace wybhud {

class JobGate {
  public:
    class Slot;

    // What a job keeps to enter the gate of one owner's term.  Trivially
    // copyable; the default ticket enters nothing.
    struct Ticket {
        Slot         *slot = nullptr;
        std::uint32_t term = 0;
    };

    class Guard {
      public:
        // Enters the gate of `ticket` while it is open in the ticket's term.
        explicit Guard(const Ticket &ticket);
        Guard(const Guard &)            = delete;
        Guard &operator=(const Guard &) = delete;

        // Leaves the gate when it was entered.
        ~Guard();

        // True when the guard entered: the job may touch its owner.
        bool isValid() const { return d_slot_p != nullptr; }

      private:
        Slot *d_slot_p;
    };

    // An open gate: a closed one from the list, in its next term, or a new
    // one.
    JobGate();
    JobGate(const JobGate &)            = delete;
    JobGate &operator=(const JobGate &) = delete;

    // Closes the gate unless that was done.
    ~JobGate();

    // The ticket of this owner's term (which enters nothing once closed).
    // Kept as it is by `close`, so that a thread still handing out jobs
    // while the owner closes reads no changing value.
    Ticket ticket() const { return d_ticket; }

    // Forbids new guards, returns once no guard is inside, and gives the
    // gate back for a later owner.  Afterwards no ticket of this owner
    // enters; a second call does nothing.
    void close();

    bool isClosed() const { return d_closed; }

    // The gates made so far and those closed and waiting for an owner; for
    // tests.
    static int numGatesMade();
    static int numGatesFree();

  private:
    Ticket d_ticket;
    bool   d_closed = false;
};

}  // namespace wybhud

#endif
