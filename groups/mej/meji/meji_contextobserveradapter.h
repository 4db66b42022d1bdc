#ifndef INCLUDED_MEJI_CONTEXTOBSERVERADAPTER
#define INCLUDED_MEJI_CONTEXTOBSERVERADAPTER

// The base of the context observers that work on the objects of the
// nodes: it turns the context's raw graph events into four hooks with
// three promises:
// - `onNodeReady` comes once the node's object is set (never earlier);
// - a link or unlink comes only when both nodes are ready, never before
//   `onNodeReady` of either: one that arrives while an end is still
//   waiting for its object is held back and reported, in arrival order,
//   when the last waiting end becomes ready;
// - `onNodeRemoved` comes at once (also for a node that never got ready).
// Held-back links whose other node was removed meanwhile are never
// reported.
//
// The derived class sets the observed context (`setContext`, used only to
// look nodes up) and registers itself with it; it must unregister before
// it is destroyed.
//
// Thread safety: the context's (script) thread.
//
//   class Collector : public meji::ContextObserverAdapter {
//       void onNodeReady(const mejgc::ContextNode *node) override { ... }
//       ...
//   };
//   collector.setContext(context);
//   context->addObserver(&collector);

#include <mejgc_contextobserver.h>

#include <memory_resource>
#include <unordered_set>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
}

namespace meji {

class ContextObserverAdapter : public mejgc::ContextObserver {
  public:
    explicit ContextObserverAdapter(kyrma::Allocator *basicAllocator = nullptr);
    ContextObserverAdapter(const ContextObserverAdapter &)            = delete;
    ContextObserverAdapter &operator=(const ContextObserverAdapter &) = delete;
    ~ContextObserverAdapter() override;

    // ---- mejgc::ContextObserver

    void nodeCreated(const mejgc::ContextNode *node) override;
    void nodeRemoved(const mejgc::ContextNode *node) override;
    void nodesLinked(const mejgc::ContextNode *parent,
                     const mejgc::ContextNode *child) override;
    void nodesUnlinked(const mejgc::ContextNode *parent,
                       const mejgc::ContextNode *child) override;
    void nodeObjectChanged(const mejgc::ContextNode *node) override;

    // ---- the derived class's hooks

    virtual void onNodeReady(const mejgc::ContextNode *node)   = 0;
    virtual void onNodeRemoved(const mejgc::ContextNode *node) = 0;
    virtual void onNodesLinked(const mejgc::ContextNode *parent,
                               const mejgc::ContextNode *child) = 0;
    virtual void onNodesUnlinked(const mejgc::ContextNode *parent,
                                 const mejgc::ContextNode *child) = 0;

    // ---- the observed context

    void            setContext(mejgc::Context *context) { d_context_p = context; }
    mejgc::Context *context() const { return d_context_p; }

    // ---- what is held back (for tests)

    bool isPending(int nodeId) const { return d_pendingIds.count(nodeId) != 0; }
    int  numDeferredLinks() const { return int(d_deferredLinks.size()); }

  private:
    enum { e_LINK = 0, e_UNLINK = 1 };
    struct DeferredLink {
        int kind;
        int parentId;
        int childId;
    };

    // Reports or holds back one link event.
    void linkEvent(int                       kind,
                   const mejgc::ContextNode *parent,
                   const mejgc::ContextNode *child);

    // Reports the held-back events of `node` whose other end is ready.
    void releaseDeferred(const mejgc::ContextNode *node);

    mejgc::Context                *d_context_p;
    std::pmr::unordered_set<int>   d_pendingIds;
    std::pmr::vector<DeferredLink> d_deferredLinks;
};

}  // namespace meji

#endif
