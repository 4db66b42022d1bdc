#ifndef INCLUDED_MEJGC_CONTEXT
#define INCLUDED_MEJGC_CONTEXT

// What data-layer objects use of their data-model context: the dependency
// graph of the objects (nodes from 1 upward, never reused; an edge from A
// to B means B depends on A) with its observers, the script handle of the
// context, the recording session and level (read once by each object
// right after its construction), and the reporting of transaction errors.
//
// Thread safety: the script thread only.
//
//   int id = context->createNode();
//   context->setNodeObject(id, this);
//   context->link(baseTable->nodeId(), id);

#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace tucp {
class Session;
}
namespace zukp {
class ScriptObject;
}

namespace mejgc {

class ContextNode;
class ContextNodeConstIterator;
class ContextObserver;
class Object;

class Context {
  public:
    virtual ~Context();

    // Appends `observer` (not owned; no check for duplicates).
    virtual void addObserver(ContextObserver *observer) = 0;

    // Removes the first entry equal to `observer`; absent: nothing.
    virtual void removeObserver(ContextObserver *observer) = 0;

    // A new node without object or edges; returns its id.
    virtual int createNode() = 0;

    // Removes the node `id` and all its edges.
    virtual void removeNode(int id) = 0;

    // Adds (removes) the edge `from` -> `to`.
    virtual void link(int from, int to)   = 0;
    virtual void unlink(int from, int to) = 0;

    // Attaches `object` (not owned) to the node `id`.
    virtual void setNodeObject(int id, Object *object) = 0;

    // The number of nodes, service nodes included.
    virtual int numNodes() const = 0;

    // Every node, in no significant order.
    virtual kyrma::ManagedPtr<ContextNodeConstIterator> nodes() const = 0;

    // The node `id`, or null.
    virtual ContextNode *findNode(int id) const = 0;

    // The script object wrapping the context, or null before it is wrapped.
    virtual zukp::ScriptObject *scriptHandle() const = 0;

    // The recording session (empty when not recording); starts it first
    // when a recording was launched and no session exists yet.
    virtual const std::shared_ptr<tucp::Session> &debugSession() = 0;

    // The recording level (0 nothing, 2 calls with arguments, 3 timing
    // only), after starting the session as `debugSession` does.
    virtual int recordingLevel() = 0;

    // Hands `message` to the application's transaction error function;
    // may throw what the binding layer turns into a script exception.
    virtual void reportError(std::string_view message) = 0;
};

}  // namespace mejgc

#endif
