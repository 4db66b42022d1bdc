#ifndef INCLUDED_GAXST_STATCONTEXTMANAGER
#define INCLUDED_GAXST_STATCONTEXTMANAGER

// Owns the statistics contexts that scripts create and knows which of them
// are alive.  The terminal application makes one for the process; every
// script application carries a pointer to it, and the statistics adapters
// of scripts create their contexts through `createContext`.
//
// Contexts come from the "contexts" tagged allocator when tagged allocation
// is enabled (else the manager's allocator).  The live set holds the
// address of every context created here and not yet released; the extra
// set is for contexts that other components add to the statistics
// subsystem's listings.
//
// Requires: the manager outlives every context it created (the contexts'
// deleters reach back into it).  Thread safety: `createContext`, the
// deleters and the readers from any thread; one mutex guards both sets.
// The contexts carry their own synchronisation.
//
//   gaxst::StatContextManager manager(allocator);
//   kyrma::ManagedPtr<moxst::StatContext> context =
//       manager.createContext(moxst::StatContextConfiguration("requests"));
//   context.reset();   // leaves the live set

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <memory_resource>
#include <unordered_set>

namespace kyrma {
class Allocator;
}
namespace moxst {
class StatContext;
class StatContextConfiguration;
}

namespace gaxst {

class StatContextManager {
  public:
    explicit StatContextManager(kyrma::Allocator *allocator = nullptr);
    StatContextManager(const StatContextManager &)            = delete;
    StatContextManager &operator=(const StatContextManager &) = delete;
    ~StatContextManager();

    // A new context made from `configuration`, entered in the live set;
    // its deleter takes it out again, then destroys and frees it.  Empty,
    // with nothing entered, when the allocation yields no memory.
    kyrma::ManagedPtr<moxst::StatContext> createContext(
                               const moxst::StatContextConfiguration &configuration);

    // Whether `context` is in the live set.
    bool isLive(const moxst::StatContext *context) const;

    // Number of contexts in the live set.
    int numLiveContexts() const;

    // Adds `context` (not owned) to, or removes it from, the extra set.
    void addExtraContext(moxst::StatContext *context);
    void removeExtraContext(moxst::StatContext *context);
    int  numExtraContexts() const;

    // Calls `visitor` with every live context, then every extra one, under
    // the lock (the visitor must not create or release contexts).
    template <class VISITOR>
    void forEachContext(VISITOR visitor) const;

    kyrma::Allocator *contextsAllocator() const { return d_contextsAllocator_p; }

  private:
    static void deleteContext(void *context, void *manager);

    kyrma::Allocator                              *d_allocator_p;
    kyrma::Allocator                              *d_contextsAllocator_p;
    std::pmr::unordered_set<moxst::StatContext *>  d_extraContexts;
    std::pmr::unordered_set<moxst::StatContext *>  d_liveContexts;
    mutable kyrmt::Mutex                           d_lock;
};

template <class VISITOR>
void StatContextManager::forEachContext(VISITOR visitor) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    for (moxst::StatContext *context : d_liveContexts) {
        visitor(*context);
    }
    for (moxst::StatContext *context : d_extraContexts) {
        visitor(*context);
    }
}

}  // namespace gaxst

#endif
