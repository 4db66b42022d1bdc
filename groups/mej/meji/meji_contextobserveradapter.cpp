/*
 * Reports node events to the derived class's hooks and delays link events that come too early. A
 * created node's id waits in the pending set until its object is set; link events touching a
 * waiting id are stored in arrival order. Setting an object clears the id, reports the node, then
 * scans the stored events for those that can now go out.
 */
#include <meji_contextobserveradapter.h>

#include <mejgc_context.h>
#include <mejgc_contextnode.h>

#include <kyrma_defaultallocator.h>

namespace meji {

ContextObserverAdapter::ContextObserverAdapter(kyrma::Allocator *basicAllocator)
: d_context_p(nullptr)
, d_pendingIds(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_deferredLinks(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_pendingIds.max_load_factor(1.0f);
}

ContextObserverAdapter::~ContextObserverAdapter() = default;

void ContextObserverAdapter::nodeCreated(const mejgc::ContextNode *node)
{
    d_pendingIds.insert(node->id());
}

void ContextObserverAdapter::nodeRemoved(const mejgc::ContextNode *node)
{
    onNodeRemoved(node);
}

void ContextObserverAdapter::nodesLinked(const mejgc::ContextNode *parent,
                                         const mejgc::ContextNode *child)
{
    linkEvent(e_LINK, parent, child);
}

void ContextObserverAdapter::nodesUnlinked(const mejgc::ContextNode *parent,
                                           const mejgc::ContextNode *child)
{
    linkEvent(e_UNLINK, parent, child);
}

void ContextObserverAdapter::nodeObjectChanged(const mejgc::ContextNode *node)
{
    // The id leaves the set before the hook runs, so a link event raised inside the hook already
    // counts this node as ready. On a later object change the erase does nothing and the hook runs
    // again.
    d_pendingIds.erase(node->id());
    onNodeReady(node);
    releaseDeferred(node);
}

void ContextObserverAdapter::linkEvent(int                       kind,
                                       const mejgc::ContextNode *parent,
                                       const mejgc::ContextNode *child)
{
    if (!isPending(parent->id()) && !isPending(child->id())) {
        if (kind == e_LINK) {
            onNodesLinked(parent, child);
        }
        else {
            onNodesUnlinked(parent, child);
        }
        return;
    }
    // Stores ids rather than pointers, since a node may be destroyed while its events wait.
    d_deferredLinks.push_back(DeferredLink{kind, parent->id(), child->id()});
}

void ContextObserverAdapter::releaseDeferred(const mejgc::ContextNode *node)
{
    const int id = node->id();
    // By index: a hook may add entries (they go to the end and are seen
    // in turn).
    std::size_t i = 0;
    while (i < d_deferredLinks.size()) {
        const DeferredLink entry = d_deferredLinks[i];
        int                other;
        if (entry.parentId == id) {
            other = entry.childId;
        }
        else if (entry.childId == id) {
            other = entry.parentId;
        }
        else {
            ++i;
            continue;
        }
        // Null while the other node is pending, when no context is set, or when the lookup finds
        // nothing; the entry then stays stored. A self-link needs no lookup.
        const mejgc::ContextNode *otherNode =
                       (isPending(other) || !d_context_p)
                           ? nullptr
                           : (other == id ? node : d_context_p->findNode(other));
        if (!otherNode) {
            ++i;
            continue;
        }
        // Erased before the hook, which may itself change the vector; `entry` is a copy for that
        // reason. `i` stays, because the next entry has moved into its place.
        d_deferredLinks.erase(d_deferredLinks.begin() + std::ptrdiff_t(i));
        const mejgc::ContextNode *parent = entry.parentId == id ? node
                                                                : otherNode;
        const mejgc::ContextNode *child  = entry.childId == id ? node
                                                               : otherNode;
        if (entry.kind == e_LINK) {
            onNodesLinked(parent, child);
        }
        else {
            onNodesUnlinked(parent, child);
        }
    }
}

}  // namespace meji
