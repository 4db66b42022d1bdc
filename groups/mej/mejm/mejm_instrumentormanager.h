#ifndef INCLUDED_MEJM_INSTRUMENTORMANAGER
#define INCLUDED_MEJM_INSTRUMENTORMANAGER

// The recording side of a data-model context's tables: started with the
// context and its new recording session, it observes the context's graph
// (where tables are instrumented with the session as they appear) until
// it is detached.  This is the context's seam: the table instrumentation
// itself joins it with the writable script tables.
//
// Thread safety: the script thread.
//
//   manager->start(context, session);   // observes the context
//   manager->detach();                  // at the context's dispose

#include <mejgc_contextobserver.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace tucp {
class Session;
}
namespace mejgc {
class Context;
}

namespace mejm {

class InstrumentorManager : public mejgc::ContextObserver {
  public:
    explicit InstrumentorManager(kyrma::Allocator *basicAllocator = nullptr);
    InstrumentorManager(const InstrumentorManager &)            = delete;
    InstrumentorManager &operator=(const InstrumentorManager &) = delete;
    ~InstrumentorManager() override;

    // Keeps `session` and adds itself to `context`'s observers (once: a
    // second start only replaces the session).
    void start(mejgc::Context                       *context,
               const std::shared_ptr<tucp::Session> &session);

    // Removes itself from the observers and drops the session.
    void detach();

    const std::shared_ptr<tucp::Session> &session() const { return d_session; }
    bool isObserving() const { return d_context_p != nullptr; }

    void nodeCreated(const mejgc::ContextNode *node) override;
    void nodeRemoved(const mejgc::ContextNode *node) override;
    void nodesLinked(const mejgc::ContextNode *from,
                     const mejgc::ContextNode *to) override;
    void nodesUnlinked(const mejgc::ContextNode *from,
                       const mejgc::ContextNode *to) override;
    void nodeObjectChanged(const mejgc::ContextNode *node) override;

  private:
    mejgc::Context                *d_context_p;
    std::shared_ptr<tucp::Session> d_session;
};

}  // namespace mejm

#endif
