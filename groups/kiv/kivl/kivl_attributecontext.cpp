/*
 * Keeps one list of attribute containers for each thread and finds it again through a
 * thread-specific key. The first use on a thread creates the context, and the key's destructor
 * frees it at thread exit. Deferred pushes wait on a separate per-thread stack; reads first move
 * them into the list, oldest first, and then walk from the head, the most recent push. The list
 * holds pointers to containers and does not own them.
 */
#include <kivl_attributecontext.h>

#include <kivl_attributecontainer.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_once.h>
#include <kyrmt_threadutilimpl.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <ostream>

namespace {

// Null until initialize succeeds. Contexts made before then use the global allocator and keep it,
// since each remembers its own in d_allocator_p.
std::atomic<kyrma::Allocator *> s_allocator_p(nullptr);
kyrmt::Once                     s_keyOnce;
kyrmt::ThreadUtilImpl::Key      s_key;

}  // close unnamed namespace

// Valid while the container is pushed: removal nulls the node's container, and the node may then
// be reused for another push.
const kivl_AttributeContainer *kivl_AttributeContext::iterator::operator*()
                                                                        const
{
    return d_node_p->d_container_p;
}

kivl_AttributeContext::kivl_AttributeContext(kyrma::Allocator *allocator)
: d_head_p(nullptr)
, d_free_p(nullptr)
, d_count(0)
, d_allocator_p(allocator)
, d_deferredTop_p(&s_deferred_p)
{
}

kivl_AttributeContext::~kivl_AttributeContext()
{
    // Free nodes are chained through d_next_p as well, so one loop serves both lists. The next
    // pointer is read before its node is freed.
    for (Node *list : {d_head_p, d_free_p}) {
        while (list) {
            Node *next = list->d_next_p;
            d_allocator_p->deallocate(list);
            list = next;
        }
    }
}

void kivl_AttributeContext::initialize(kyrma::Allocator *globalAllocator)
{
    kyrma::Allocator *expected = nullptr;
    // The exchange succeeds only while the pointer is still null, so of several racing calls
    // exactly one stores its allocator.
    if (!s_allocator_p.compare_exchange_strong(
                      expected,
                      kyrma::DefaultAllocator::orGlobal(globalAllocator))) {
        std::fprintf(stderr,
                     "Attempt to re-initialize 'kivl_AttributeContext'. "
                     "%s:%d.\n",
                     "kivl_attributecontext", __LINE__);
        std::fflush(stderr);
    }
}

kivl_AttributeContext *kivl_AttributeContext::makeContext()
{
    {
        // The key is created once for the process, before its first use below; each thread then
        // stores its own context under it.
        kyrmt::OnceGuard guard;
        if (s_keyOnce.enter(&guard)) {
            kyrmt::ThreadUtilImpl::createKey(&s_key, &destroy);
        }
    }
    void *value = kyrmt::ThreadUtilImpl::getSpecific(s_key);
    if (value) {
        s_current_p = static_cast<kivl_AttributeContext *>(value);
        return s_current_p;
    }
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orGlobal(s_allocator_p.load());
    kivl_AttributeContext *context = ::new (
        allocator->allocate(sizeof(kivl_AttributeContext)))
        kivl_AttributeContext(allocator);
    if (0 != kyrmt::ThreadUtilImpl::setSpecific(s_key, context)) {
        std::fprintf(stderr,
                     "Failed to add 'kivl_AttributeContext' to thread "
                     "specific storage. %s:%d\n",
                     "kivl_attributecontext", __LINE__);
        std::fflush(stderr);
    }
    else {
        // Cached only once the key holds the context, because the key's destructor is what later
        // frees it.
        s_current_p = context;
    }
    return context;
}

void kivl_AttributeContext::destroy(void *context)
{
    kivl_AttributeContext *self = static_cast<kivl_AttributeContext *>(context);
    // Read before the destructor runs, since the context lives in memory from this same allocator
    // and its members are gone afterwards.
    kyrma::Allocator      *allocator = self->d_allocator_p;
    if (s_current_p == self) {
        s_current_p = nullptr;  // the thread ends: a later call makes a new one
    }
    self->~kivl_AttributeContext();
    allocator->deallocate(self);
}

kivl_AttributeContext::Node *kivl_AttributeContext::allocateNode()
{
    // Raw memory: pushNode, the caller, sets all three fields.
    return static_cast<Node *>(d_allocator_p->allocate(sizeof(Node)));
}

void kivl_AttributeContext::removeListed(DeferredEntry *entry)
{
    // A null container marks a run, which makes the downcast valid.
    if (!entry->d_container_p) {
        removeListedRun(static_cast<DeferredRun *>(entry));
        return;
    }
    entry->d_context_p->removeAttributes(iterator(entry->d_node_p));
}

void kivl_AttributeContext::removeListedRun(DeferredRun *run)
{
    // Last container first, the reverse of listRun, so the nodes come off from the top of the run
    // down.
    for (int i = run->d_count; i-- > 0;) {
        run->d_context_p->removeAttributes(iterator(run->d_nodes[i]));
    }
}

void kivl_AttributeContext::listDeferredEntries() const
{
    // The list is the representation of what the context holds: listing
    // the entries changes no answer a const reader gets.
    const_cast<kivl_AttributeContext *>(this)->listFrom(*d_deferredTop_p);
}

void kivl_AttributeContext::listFrom(DeferredEntry *entry)
{
    // Entries are listed from the bottom up, so everything below a listed one is listed too and
    // the descent can stop there.
    if (!entry || entry->d_context_p) {
        return;
    }
    // Going down first keeps push order: with A listed and B, then C waiting, B is linked before
    // C, and C ends at the head.
    listFrom(entry->d_below_p);
    if (entry->d_container_p) {
        entry->d_node_p = pushNode(entry->d_container_p);
    }
    else {
        listRun(static_cast<DeferredRun *>(entry));
    }
    // Marks the entry as listed: removeDeferred now unlinks its nodes, and extendRun refuses to
    // add to it.
    entry->d_context_p = this;
}

void kivl_AttributeContext::listRun(DeferredRun *run)
{
    // Each push goes to the head, so containers X, Y are read back as Y, X.
    for (int i = 0; i < run->d_count; ++i) {
        run->d_nodes[i] = pushNode(run->d_containers[i]);
    }
}

bool kivl_AttributeContext::hasAttribute(const kivl_Attribute &attribute) const
{
    // Without this, containers still waiting on the deferred stack would be missed.
    listDeferred();
    for (const Node *node = d_head_p; node; node = node->d_next_p) {
        if (node->d_container_p->hasValue(attribute)) {
            return true;
        }
    }
    return false;
}

std::ostream &kivl_AttributeContext::print(std::ostream &stream,
                                           int           level,
                                           int           spacesPerLevel) const
{
    listDeferred();
    for (const Node *node = d_head_p; node; node = node->d_next_p) {
        node->d_container_p->print(stream, level, spacesPerLevel);
    }
    return stream;
}
