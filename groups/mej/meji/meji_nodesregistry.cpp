/*
 * Builds a graph of nodes whose memory comes from one pool and hands out iterators over it. The id
 * map holds raw pointers but owns what they point to: `createNode` releases a managed pointer into
 * it, while `removeNode` and `clear` wrap that pointer again with the same pool. Edge changes look
 * up both ends through `findNode` before they touch either node's set. Reads go through `iterate`,
 * which takes its iterator from the same pool unless the container is empty. Removed nodes and
 * non-empty iterators must therefore be dropped before the registry goes.
 */
#include <meji_nodesregistry.h>

#include <mejgc_object.h>

#include <kyrma_defaultallocator.h>

namespace meji {
namespace {

// Yields the nodes of a set, or of a map's values.
template <class CONTAINER>
class NodeIterator : public mejgc::ContextNodeConstIterator {
  public:
    NodeIterator(typename CONTAINER::const_iterator begin,
                 typename CONTAINER::const_iterator end)
    : d_current(begin)
    , d_end(end)
    {}

    // Requires `hasNext()`: the end is not checked here. An insertion that rehashes the container,
    // or erasing the entry `d_current` stands on, invalidates the iterator.
    const mejgc::ContextNode *next() override { return nodeOf(*d_current++); }

    bool hasNext() const override { return d_current != d_end; }

  private:
    // The two overloads let one template serve both containers: a set's element is the node
    // pointer itself, a map's is an (id, node) pair.
    static const mejgc::ContextNode *nodeOf(NodesRegistry::NodeImp *node)
    {
        return node;
    }
    static const mejgc::ContextNode *
    nodeOf(const std::pair<const int, NodesRegistry::NodeImp *> &entry)
    {
        return entry.second;
    }

    typename CONTAINER::const_iterator d_current;
    typename CONTAINER::const_iterator d_end;
};

class EmptyIterator : public mejgc::ContextNodeConstIterator {
  public:
    const mejgc::ContextNode *next() override { return nullptr; }
    bool                      hasNext() const override { return false; }
};

// Deleter for the shared empty iterator, which must outlive every pointer that is handed out to
// it.
void releaseNothing(void *, void *) {}

// One process-wide empty iterator: handing it out allocates nothing.
kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> emptyIterator()
{
    // Never deleted, so a pointer still held during static destruction stays usable.
    static EmptyIterator *const s_empty = new EmptyIterator();
    return kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>(
                                         s_empty, nullptr, &releaseNothing);
}

template <class CONTAINER>
kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>
iterate(const CONTAINER &container, kyrma::Allocator *allocator)
{
    if (container.empty()) {
        return emptyIterator();
    }
    // The iterator is one object from `allocator`, given back when the managed pointer goes.
    return kyrma::ManagedPtrUtil::make<NodeIterator<CONTAINER>>(
                               allocator, container.begin(), container.end());
}

}  // close unnamed namespace

// ---- NodeImp

NodesRegistry::NodeImp::NodeImp(int id, kyrma::Allocator *allocator)
: d_allocator_p(allocator)
, d_id(id)
, d_object_p(nullptr)
, d_dependents(allocator)
, d_dependencies(allocator)
{
    d_dependents.max_load_factor(1.0f);
    d_dependencies.max_load_factor(1.0f);
}

NodesRegistry::NodeImp::~NodeImp() = default;

int NodesRegistry::NodeImp::numDependents() const
{
    return int(d_dependents.size());
}

kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>
NodesRegistry::NodeImp::dependents() const
{
    return iterate(d_dependents, d_allocator_p);
}

int NodesRegistry::NodeImp::numDependencies() const
{
    return int(d_dependencies.size());
}

kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>
NodesRegistry::NodeImp::dependencies() const
{
    return iterate(d_dependencies, d_allocator_p);
}

// ---- NodesRegistry

NodesRegistry::NodesRegistry(kyrma::Allocator *basicAllocator)
: d_pool(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodes(&d_pool)
, d_nextId(1)
{
    d_nodes.max_load_factor(1.0f);
}

NodesRegistry::~NodesRegistry()
{
    // The nodes' memory goes with the pool; the map must not free into it
    // afterwards, so it lets go of its entries first.
    d_nodes.clear();
}

NodesRegistry::NodeImp *NodesRegistry::createNode()
{
    const int id = d_nextId++;
    // Until `release` the managed pointer owns the node, so a throwing `emplace` destroys it; the
    // id is used up all the same.
    NodePtr   node = kyrma::ManagedPtrUtil::make<NodeImp>(&d_pool, id, &d_pool);
    d_nodes.emplace(id, node.get());
    return node.release().first;
}

NodesRegistry::NodeImp *NodesRegistry::findNode(int id) const
{
    const NodeMap::const_iterator it = d_nodes.find(id);
    return it == d_nodes.end() ? nullptr : it->second;
}

NodesRegistry::NodeImp *NodesRegistry::setNodeObject(int            id,
                                                     mejgc::Object *object)
{
    NodeImp *node = findNode(id);
    if (node) {
        // Only the pointer is stored: an object attached before is replaced without `detach`, and
        // the node's destructor leaves the object alone.
        node->setObject(object);
    }
    return node;
}

std::pair<NodesRegistry::NodeImp *, NodesRegistry::NodeImp *>
NodesRegistry::link(int from, int to)
{
    NodeImp *source = findNode(from);
    NodeImp *target = findNode(to);
    // Both ids are checked before either set changes, so an unknown id cannot leave half an edge.
    if (!source || !target) {
        return {nullptr, nullptr};
    }
    source->dependentSet().insert(target);
    target->dependencySet().insert(source);
    return {source, target};
}

std::pair<NodesRegistry::NodeImp *, NodesRegistry::NodeImp *>
NodesRegistry::unlink(int from, int to)
{
    NodeImp *source = findNode(from);
    NodeImp *target = findNode(to);
    if (!source || !target) {
        return {nullptr, nullptr};
    }
    // Erasing an absent entry does nothing, so the result does not tell whether the edge existed.
    source->dependentSet().erase(target);
    target->dependencySet().erase(source);
    return {source, target};
}

NodesRegistry::NodePtr NodesRegistry::removeNode(int id)
{
    const NodeMap::iterator it = d_nodes.find(id);
    if (it == d_nodes.end()) {
        return NodePtr();
    }
    NodeImp *node = it->second;
    // With edges 1 -> 2 -> 3, removing 2 erases it from the dependencies of 3 here and from the
    // dependents of 1 in the next loop.
    for (NodeImp *dependent : node->dependentSet()) {
        dependent->dependencySet().erase(node);
    }
    for (NodeImp *dependency : node->dependencySet()) {
        dependency->dependentSet().erase(node);
    }
    d_nodes.erase(it);
    return NodePtr(node, &d_pool);
}

kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> NodesRegistry::nodes() const
{
    // The iterator needs memory from the pool even in this const method; the map itself is not
    // changed.
    return iterate(d_nodes, const_cast<kemma::MultipoolAllocator *>(&d_pool));
}

void NodesRegistry::clear()
{
    // The registry is empty while the objects are told, so that an object
    // looking at its context sees no node.
    NodeMap former(&d_pool);
    former.swap(d_nodes);
    for (const NodeMap::value_type &entry : former) {
        // Destroys the node at the end of each pass, after its object was told. `d_nextId` is not
        // reset, so ids go on counting after a clear.
        NodePtr node(entry.second, &d_pool);
        if (mejgc::Object *object = node->object()) {
            object->detach();
        }
    }
}

}  // namespace meji
