#ifndef INCLUDED_MOXS_PERSISTENTSESSIONNEGOTIATOR
#define INCLUDED_MOXS_PERSISTENTSESSIONNEGOTIATOR

// What an application supplies to a persistent session pool: it negotiates
// each new session (typically with `PersistentSession::negotiate`) and,
// once that succeeded, creates the application session for it.
//
// Requires of implementations: `negotiate` returns -1 when the negotiation
// could not be started (the completion is then never called), 0 when it is
// under way (the completion is called exactly once, later), 1 when it has
// already succeeded (the completion is not called).
//
// Thread safety: `negotiate` runs on the factory's transport threads; the
// completion may be called on any thread.
//
//   int negotiate(moxs::PersistentSession *, const Completion &) override
//   { return 1; }   // nothing to negotiate

#include <kyrma_managedptr.h>

#include <functional>

namespace kyrma { class Allocator; }

namespace moxs {

class PersistentAppSession;
class PersistentSession;

class PersistentSessionNegotiator {
  public:
    // (negotiated)
    typedef std::function<void(bool)> Completion;

    virtual ~PersistentSessionNegotiator();

    // Starts negotiating on `session`, which has not started (see above).
    virtual int negotiate(PersistentSession *session,
                          const Completion  &completion) = 0;

    // Creates into `*result` the application session of `session`, after
    // a successful negotiation, from `allocator`.
    virtual void createAppSession(
                              kyrma::ManagedPtr<PersistentAppSession> *result,
                              PersistentSession                       *session,
                              kyrma::Allocator *allocator) = 0;
};

}  // namespace moxs

#endif
