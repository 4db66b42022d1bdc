#ifndef INCLUDED_MEJGC_CONTEXTOBSERVER
#define INCLUDED_MEJGC_CONTEXTOBSERVER

// What the data-model context tells its observers about its graph, right
// after each change, in the order the observers were added.  A removed
// node is still readable during `nodeRemoved` (id, object and its own
// edge sets, which still name its former neighbours).
//
// Thread safety: the script thread.
//
//   class Counter : public mejgc::ContextObserver { ... };
//   context->addObserver(&counter);

namespace mejgc {

class ContextNode;

class ContextObserver {
  public:
    virtual ~ContextObserver();

    virtual void nodeCreated(const ContextNode *node) = 0;
    virtual void nodeRemoved(const ContextNode *node) = 0;
    virtual void nodesLinked(const ContextNode *from, const ContextNode *to) = 0;
    virtual void nodesUnlinked(const ContextNode *from,
                               const ContextNode *to) = 0;
    virtual void nodeObjectChanged(const ContextNode *node) = 0;
};

}  // namespace mejgc

#endif
