#ifndef INCLUDED_MEJGC_CONTEXTNODE
#define INCLUDED_MEJGC_CONTEXTNODE

// A node of a data-model context's dependency graph: an int id (never
// reused within the context), the data-layer object it stands for (null
// until set) and its edges.  An edge from A to B means that B depends on A:
// B is among A's dependents and A among B's dependencies.  Nodes are made
// and owned by the context; callers only read them.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> it = node->dependents();
//   while (it->hasNext()) { visit(it->next()); }

#include <kyrma_managedptr.h>

namespace mejgc {

class ContextNode;
class Object;

// A forward iteration over nodes, handed out as a managed pointer that the
// caller owns.  The order is that of the container behind it and carries
// no meaning.
class ContextNodeConstIterator {
  public:
    virtual ~ContextNodeConstIterator();

    // The current node, advancing past it.  Requires: `hasNext()`.
    virtual const ContextNode *next() = 0;

    // Whether a node is left.
    virtual bool hasNext() const = 0;
};

class ContextNode {
  public:
    virtual ~ContextNode();

    virtual int id() const = 0;

    // The object of the node, or null.
    virtual Object *object() const = 0;

    // The nodes at the node's outgoing edges (those that depend on it).
    virtual int numDependents() const = 0;
    virtual kyrma::ManagedPtr<ContextNodeConstIterator> dependents() const = 0;

    // The nodes at its incoming edges (those it depends on).
    virtual int numDependencies() const = 0;
    virtual kyrma::ManagedPtr<ContextNodeConstIterator> dependencies() const
                                                                         = 0;
};

}  // namespace mejgc

#endif
