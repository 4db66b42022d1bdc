#ifndef INCLUDED_KIVL_ATTRIBUTECONTEXT
#define INCLUDED_KIVL_ATTRIBUTECONTEXT

// The calling thread's list of attribute containers: code pushes a
// container for the length of a scope, observers read what the logging
// thread has pushed.  Each thread has its own context, made on first use
// from the allocator given to `initialize` (the global allocator when it
// never ran) and freed, with its nodes, when a thread started through
// kyrmt::ThreadUtil ends.  Nodes are unlinked in constant time and kept on a
// free list for reuse.
//
// A container that lives for a scope on the thread's stack, and is mostly
// gone before anybody looks (a view's attribute around one event), can be
// pushed deferred (`deferAttributes`): it goes on a stack of the thread's
// own, a few stores, and enters the list only when the context is next read
// or added to, just where `addAttributes` would have put it at its push.
// Every read sees the list exactly as if it had been pushed at once.
//
// Thread safety: a context belongs to its thread and needs no lock;
// `initialize` and `getContext` may be called from any thread.
//
//   kivl_AttributeContext *context = kivl_AttributeContext::getContext();
//   kivl_AttributeContext::iterator it = context->addAttributes(&request);
//   ...  context->removeAttributes(it);

#include <kyrs_statictls.h>

#include <iosfwd>

namespace kyrma { class Allocator; }

class kivl_Attribute;
class kivl_AttributeContainer;

class kivl_AttributeContext {
    struct Node {
        const kivl_AttributeContainer  *d_container_p;
        Node                           *d_next_p;
        Node                          **d_prevLink_p;  // the link pointing here
    };

  public:
    // Names one pushed container.
    class iterator {
      public:
        iterator() : d_node_p(nullptr) {}
        const kivl_AttributeContainer *operator*() const;
        friend bool operator==(iterator, iterator) = default;

      private:
        friend class kivl_AttributeContext;
        explicit iterator(Node *node) : d_node_p(node) {}
        Node *d_node_p;
    };

    kivl_AttributeContext(const kivl_AttributeContext &) = delete;
    kivl_AttributeContext &operator=(const kivl_AttributeContext &) = delete;

    // Stores the allocator of every context made from now on (null: the
    // global allocator).  Only the first call in the process counts; a later
    // one writes "Attempt to re-initialize 'kivl_AttributeContext'." with
    // the source position to standard error and changes nothing.  The
    // logger manager calls it when it is constructed.
    static void initialize(kyrma::Allocator *globalAllocator);

    // The calling thread's context, made on first use.  When it cannot be
    // kept in thread-local storage, an error line goes to standard error and
    // the new context is returned without being kept.
    // Inline once the context is kept: a call would cost more than most
    // uses.
    static kivl_AttributeContext *getContext()
    {
        kivl_AttributeContext *context = s_current_p;
        return context ? context : makeContext();
    }

    // Where a deferred push is kept: inside the container it pushes, for
    // the container's scope.
    class DeferredEntry {
      private:
        friend class kivl_AttributeContext;
        const kivl_AttributeContainer *d_container_p;
        DeferredEntry                 *d_below_p;    // the entry pushed before
        kivl_AttributeContext         *d_context_p;  // null while not listed
        Node                          *d_node_p;     // its node once listed
    };

    // The most containers one `DeferredRun` holds.
    static constexpr int k_MAX_RUN = 4;

    // A few containers pushed deferred as one entry (`deferRun`), the first
    // lowest: a nest of views pushes its attributes around one cell this
    // way, one entry and one removal for all of them.
    class DeferredRun : public DeferredEntry {
      private:
        friend class kivl_AttributeContext;
        int                            d_count;
        const kivl_AttributeContainer *d_containers[k_MAX_RUN];
        Node                          *d_nodes[k_MAX_RUN];  // once listed
    };

    // Pushes `containers` (at most `k_MAX_RUN`), the first lowest, for the
    // calling thread through `run`, as `deferAttributes` of each in turn
    // would; removed together by `removeDeferred(run)`.  A run's entry is
    // told apart by its null container.
    //
    // Requires: as `deferAttributes`.
    template <class... CONTAINERS>
    [[gnu::always_inline]] static void deferRun(DeferredRun *run,
                                                const CONTAINERS *...containers)
    {
        static_assert(sizeof...(CONTAINERS) > 0 && sizeof...(CONTAINERS) <= k_MAX_RUN);
        int at = 0;
        ((run->d_containers[at++] = containers), ...);
        run->d_count       = int(sizeof...(CONTAINERS));
        run->d_container_p = nullptr;
        run->d_below_p     = s_deferred_p;
        run->d_context_p   = nullptr;
        s_deferred_p       = run;
    }

    // Adds `container` on top of `run`, the thread's latest deferred push,
    // as `deferAttributes` of it would, and returns true; false, nothing
    // done, once the run was listed (a read since its push): the caller
    // then pushes the container apart.  The caller knows the count: a run
    // whose address the thread's stack holds is read again otherwise.
    //
    // Requires: `count`, below `k_MAX_RUN`, the run's number of containers.
    [[gnu::always_inline]] static bool extendRun(DeferredRun                   *run,
                                                 int                            count,
                                                 const kivl_AttributeContainer *container)
    {
        if (run->d_context_p) {
            return false;
        }
        run->d_containers[count] = container;
        run->d_count             = count + 1;
        return true;
    }

    // Pushes `container` for the calling thread, as `addAttributes` on its
    // context would, through `entry`, which holds it until
    // `removeDeferred(entry)`: no context is made or touched until the
    // context is next read or added to.  Inline: views push around every
    // event.
    //
    // Requires: the thread's deferred pushes removed in reverse order of
    // push, on the thread that pushed them.
    [[gnu::always_inline]] static void deferAttributes(
        DeferredEntry                 *entry,
        const kivl_AttributeContainer *container)
    {
        entry->d_container_p = container;
        entry->d_below_p     = s_deferred_p;
        entry->d_context_p   = nullptr;
        s_deferred_p         = entry;
    }

    // Removes the container pushed through `entry`, the thread's latest
    // deferred push: from the list when it entered it.  Always inline, as
    // the push: a scope that calls it costs a call more than the removal.
    [[gnu::always_inline]] static void removeDeferred(DeferredEntry *entry)
    {
        if (entry->d_context_p) {
            removeListed(entry);
        }
        s_deferred_p = entry->d_below_p;
    }

    // Pushes `container` at the head of the list, after the deferred pushes
    // made before it; returns its iterator.
    iterator addAttributes(const kivl_AttributeContainer *container)
    {
        listDeferred();
        return iterator(pushNode(container));
    }

    // Unlinks the container of `it` (from this context) and keeps its node
    // for reuse.
    void removeAttributes(iterator it)
    {
        Node *node          = it.d_node_p;
        *node->d_prevLink_p = node->d_next_p;
        if (node->d_next_p) {
            node->d_next_p->d_prevLink_p = node->d_prevLink_p;
        }
        node->d_container_p = nullptr;
        node->d_prevLink_p  = nullptr;
        node->d_next_p      = d_free_p;
        d_free_p            = node;
        --d_count;
    }

    // Number of containers pushed and not removed.
    int numAttributeContainers() const
    {
        listDeferred();
        return d_count;
    }

    // Whether a pushed container has a value equal to `attribute`.
    bool hasAttribute(const kivl_Attribute &attribute) const;

    // Prints the pushed containers, most recent first, by the print
    // convention.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    // The allocator the context was made with.
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    explicit kivl_AttributeContext(kyrma::Allocator *allocator);
    ~kivl_AttributeContext();

    // Frees `context` and its nodes (thread exit).
    static void destroy(void *context);

    // `getContext` before the calling thread's context is kept.
    static kivl_AttributeContext *makeContext();

    // A node for `addAttributes` when none is free.
    Node *allocateNode();

    // `removeDeferred` of an entry that entered the list: apart, so that
    // the usual removal is a test and a store.
    [[gnu::noinline]] static void removeListed(DeferredEntry *entry);

    // Links `container` at the head of the list.
    Node *pushNode(const kivl_AttributeContainer *container)
    {
        Node *node = d_free_p;
        if (!node) {
            node = allocateNode();
        }
        else {
            d_free_p = node->d_next_p;
        }
        node->d_container_p = container;
        node->d_next_p      = d_head_p;
        node->d_prevLink_p  = &d_head_p;
        if (d_head_p) {
            d_head_p->d_prevLink_p = &node->d_next_p;
        }
        d_head_p = node;
        ++d_count;
        return node;
    }

    // Lists the deferred pushes of the context's thread not yet in the
    // list.  Those are the top of the stack (each listing lists all of them, and pushes come on
    // top), so one test of the top tells whether any are waiting.
    void listDeferred() const
    {
        const DeferredEntry *top = *d_deferredTop_p;
        if (top && !top->d_context_p) {
            listDeferredEntries();
        }
    }

    // `listDeferred` once some wait: each linked as `addAttributes` at its
    // push would have, oldest first.  Reads list them too: the list is how
    // the context holds them, not what it holds.
    [[gnu::noinline]] void listDeferredEntries() const;

    // Lists the unlisted entries from `entry` down, the lowest first.
    void listFrom(DeferredEntry *entry);

    // `listFrom` and `removeListed` of a run's containers: apart and cold,
    // so that the single entry's code keeps its size and place.
    [[gnu::noinline, gnu::cold]] void        listRun(DeferredRun *run);
    [[gnu::noinline, gnu::cold]] static void removeListedRun(DeferredRun *run);

    // Both in the static TLS block (see `KYRS_STATIC_TLS`): every scope
    // pushes and pops through them.

    // The calling thread's context once it is kept, else null.
    static inline KYRS_STATIC_TLS
        kivl_AttributeContext *s_current_p = nullptr;

    // The calling thread's latest deferred push still in force, else null.
    static inline KYRS_STATIC_TLS
        DeferredEntry *s_deferred_p = nullptr;

    Node             *d_head_p;
    Node             *d_free_p;
    int               d_count;
    kyrma::Allocator *d_allocator_p;
    // The deferred stack of the thread the context was made on: a reader
    // on another thread (kept apart from the owner, as any reader of
    // another thread's context must be) sees its pushes as well.
    DeferredEntry   **d_deferredTop_p;
};

#endif
