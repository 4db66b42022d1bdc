#include <mejm_instrumentormanager.h>

#include <mejgc_context.h>

namespace mejm {

InstrumentorManager::InstrumentorManager(kyrma::Allocator *)
: d_context_p(nullptr)
{}

InstrumentorManager::~InstrumentorManager() = default;

void InstrumentorManager::start(mejgc::Context                       *context,
                                const std::shared_ptr<tucp::Session> &session)
{
    d_session = session;
    if (d_context_p == context) {
        return;
    }
    detach();
    d_session   = session;
    d_context_p = context;
    d_context_p->addObserver(this);
}

void InstrumentorManager::detach()
{
    if (d_context_p) {
        d_context_p->removeObserver(this);
        d_context_p = nullptr;
    }
    d_session.reset();
}

// Tables are instrumented as their objects appear; until the tables'
// instrumentation is linked in, there is nothing to do per change.
void InstrumentorManager::nodeCreated(const mejgc::ContextNode *) {}
void InstrumentorManager::nodeRemoved(const mejgc::ContextNode *) {}
void InstrumentorManager::nodesLinked(const mejgc::ContextNode *,
                                      const mejgc::ContextNode *) {}
void InstrumentorManager::nodesUnlinked(const mejgc::ContextNode *,
                                        const mejgc::ContextNode *) {}
void InstrumentorManager::nodeObjectChanged(const mejgc::ContextNode *) {}

}  // namespace mejm
