#ifndef INCLUDED_MEJI_NODESREGISTRY
#define INCLUDED_MEJI_NODESREGISTRY

// The node store of a data-model context: nodes by int id (handed out from
// 1 upward and never reused), each with the object it stands for and its
// two edge sets, kept so that B is among A's dependents exactly when A is
// among B's dependencies.  Every node, set entry and map entry comes from
// the registry's own multipool, which frees what is left at once when the
// registry goes (without running the nodes' destructors: `clear` first).
//
// The registry tells no observers; the context does that around these
// calls.  Ids that name no node are ignored by `link`, `unlink`,
// `setNodeObject` and `removeNode` (empty results), so the graph stays
// intact whatever the caller passes.
//
// Thread safety: one thread (the script thread).
//
//   meji::NodesRegistry registry(allocator);
//   meji::NodesRegistry::NodeImp *a = registry.createNode();   // id 1
//   meji::NodesRegistry::NodeImp *b = registry.createNode();   // id 2
//   registry.link(a->id(), b->id());   // b depends on a

#include <mejgc_contextnode.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kyrma {
class Allocator;
}

namespace meji {

class NodesRegistry {
  public:
    class NodeImp;
    typedef std::pmr::unordered_set<NodeImp *> NodeSet;
    typedef std::pmr::unordered_map<int, NodeImp *> NodeMap;

    class NodeImp : public mejgc::ContextNode {
      public:
        // A node `id` without object or edges, memory from `allocator`.
        NodeImp(int id, kyrma::Allocator *allocator);
        NodeImp(const NodeImp &)            = delete;
        NodeImp &operator=(const NodeImp &) = delete;
        ~NodeImp() override;

        int             id() const override { return d_id; }
        mejgc::Object  *object() const override { return d_object_p; }
        int             numDependents() const override;
        kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>
                        dependents() const override;
        int             numDependencies() const override;
        kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>
                        dependencies() const override;

        // The registry's side.
        void           setObject(mejgc::Object *object) { d_object_p = object; }
        NodeSet       &dependentSet() { return d_dependents; }
        NodeSet       &dependencySet() { return d_dependencies; }
        const NodeSet &dependentSet() const { return d_dependents; }
        const NodeSet &dependencySet() const { return d_dependencies; }

      private:
        kyrma::Allocator *d_allocator_p;
        int               d_id;
        mejgc::Object    *d_object_p;
        NodeSet           d_dependents;    // outgoing edges
        NodeSet           d_dependencies;  // incoming edges
    };

    typedef kyrma::ManagedPtr<NodeImp> NodePtr;

    // An empty registry, next id 1, memory from `basicAllocator` (null:
    // the default allocator) through its own multipool.
    explicit NodesRegistry(kyrma::Allocator *basicAllocator = nullptr);
    NodesRegistry(const NodesRegistry &)            = delete;
    NodesRegistry &operator=(const NodesRegistry &) = delete;

    // Frees the multipool's memory at once (nodes not destroyed: `clear`).
    ~NodesRegistry();

    // A new node with the next id, in the map.
    NodeImp *createNode();

    // The id the next `createNode` gives.
    int nextId() const { return d_nextId; }

    // The node `id`, or null.
    NodeImp *findNode(int id) const;

    // Attaches `object` and returns the node; null (nothing changed) when
    // `id` names no node.
    NodeImp *setNodeObject(int id, mejgc::Object *object);

    // Adds (removes) the edge `from` -> `to` and returns both nodes; both
    // null, and nothing changed, when either id names no node.
    std::pair<NodeImp *, NodeImp *> link(int from, int to);
    std::pair<NodeImp *, NodeImp *> unlink(int from, int to);

    // Takes the node out of the map and out of its neighbours' sets and
    // hands it back (its own sets unchanged); the pointer destroys it.
    // Empty when `id` names no node.
    NodePtr removeNode(int id);

    int numNodes() const { return int(d_nodes.size()); }

    // Every node, in the map's order.
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> nodes() const;

    // Empties the map first, then tells every object of the former nodes
    // that its context is gone (`mejgc::Object::detach`) and destroys the
    // nodes.  No one else is told.
    void clear();

    kyrma::Allocator *allocator() { return &d_pool; }

  private:
    kemma::MultipoolAllocator d_pool;
    NodeMap                   d_nodes;
    int                       d_nextId;
};

}  // namespace meji

#endif
