/*
 * Builds statistics contexts with placement new and hands them out in managed pointers whose
 * deleter comes back here, so a context is in the live set from creation to release. createContext
 * adds an entry, deleteContext takes it out, and the lookups read under the same mutex. The extra
 * set records addresses alone: releasing a context does not clear its entry there, so whoever adds
 * one has to remove it first.
 */
#include <gaxst_statcontextmanager.h>

#include <moxst_statcontext.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <new>

namespace gaxst {

StatContextManager::StatContextManager(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_contextsAllocator_p(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                                 "contexts"))
, d_extraContexts(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                           "d_extraContexts"))
, d_liveContexts(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                          "d_liveContexts"))
{
    d_extraContexts.max_load_factor(1.0f);
    d_liveContexts.max_load_factor(1.0f);
}

StatContextManager::~StatContextManager() = default;

kyrma::ManagedPtr<moxst::StatContext>
StatContextManager::createContext(const moxst::StatContextConfiguration &configuration)
{
    void *memory = nullptr;
    // An allocator that throws bad_alloc and one that returns null end the same way, with an empty
    // pointer for the caller.
    try {
        memory = d_contextsAllocator_p->allocate(sizeof(moxst::StatContext));
    }
    catch (const std::bad_alloc &) {
        memory = nullptr;
    }
    if (!memory) {
        return kyrma::ManagedPtr<moxst::StatContext>();
    }
    moxst::StatContext *context;
    try {
        context = ::new (memory) moxst::StatContext(configuration,
                                                    d_contextsAllocator_p);
    }
    catch (...) {
        // The constructor threw, so there is no object to destroy and just the memory goes back.
        d_contextsAllocator_p->deallocate(memory);
        throw;
    }
    // The insertion can allocate and throw. The context is complete by then, so it is destroyed
    // before its memory is freed.
    try {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_liveContexts.insert(context);
    }
    catch (...) {
        context->~StatContext();
        d_contextsAllocator_p->deallocate(memory);
        throw;
    }
    return kyrma::ManagedPtr<moxst::StatContext>(context, this, &deleteContext);
}

// The arguments arrive in the order given to the managed pointer: the context, then the manager.
// The entry goes first, so no other thread finds a context that is being destroyed, and the
// destructor runs outside the lock.
void StatContextManager::deleteContext(void *object, void *factory)
{
    StatContextManager *manager = static_cast<StatContextManager *>(factory);
    moxst::StatContext *context = static_cast<moxst::StatContext *>(object);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&manager->d_lock);
        manager->d_liveContexts.erase(context);
    }
    context->~StatContext();
    manager->d_contextsAllocator_p->deallocate(context);
}

bool StatContextManager::isLive(const moxst::StatContext *context) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // The cast merely matches the set's key type; the lookup compares addresses and does not touch
    // the context.
    return d_liveContexts.count(const_cast<moxst::StatContext *>(context)) != 0;
}

int StatContextManager::numLiveContexts() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_liveContexts.size());
}

void StatContextManager::addExtraContext(moxst::StatContext *context)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_extraContexts.insert(context);
}

void StatContextManager::removeExtraContext(moxst::StatContext *context)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_extraContexts.erase(context);
}

int StatContextManager::numExtraContexts() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_extraContexts.size());
}

}  // namespace gaxst
