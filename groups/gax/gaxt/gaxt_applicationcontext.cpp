/*
 * Builds, copies and fills the record of settings and service pointers that a script application
 * starts from. The allocator is fixed at construction, and the copy constructor and assignment
 * share one path, so a copy differs from its source in its allocator alone. Assignment lists the
 * members by hand, so a member added to the class must be added there too or copies silently keep
 * its default. The memory bundle is the one service held by shared ownership; the other services
 * are copied as bare addresses.
 */
#include <gaxt_applicationcontext.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace gaxt {
namespace {

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

}  // close unnamed namespace

// The allocator pointer is declared before the other members and so is initialized first; the
// initializers after it read it to derive their tagged allocators.
ApplicationContext::ApplicationContext(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, metricsPrefix(kyrma::DefaultAllocator::orDefault(
                              tagged(d_allocator_p, "d_kivmMetricsPrefix")))
, defaultLoaderConfiguration(
                      tagged(d_allocator_p, "d_defaultLoaderConfiguration"))
, loaderConfiguration(tagged(d_allocator_p, "d_loaderConfiguration"))
{
}

// Delegating first gives every member its default and settles the allocator, so the assignment
// below starts from a complete object. If that assignment throws, the destructor still runs and
// frees what was already copied.
ApplicationContext::ApplicationContext(const ApplicationContext &original,
                                       kyrma::Allocator         *allocator)
: ApplicationContext(allocator)
{
    *this = original;
}

ApplicationContext &ApplicationContext::operator=(const ApplicationContext &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // Member by member, so that every owned member keeps this record's
    // allocator.
    metricsPrefix              = rhs.metricsPrefix;
    blobBufferFactory          = rhs.blobBufferFactory;
    blobCache                  = rhs.blobCache;
    capabilities               = rhs.capabilities;
    defaultLoaderConfiguration = rhs.defaultLoaderConfiguration;
    flag                       = rhs.flag;
    eventDispatcher            = rhs.eventDispatcher;
    disposeEngineFunction      = rhs.disposeEngineFunction;
    bundleDownloader           = rhs.bundleDownloader;
    heapStatsFunction          = rhs.heapStatsFunction;
    reserved1                  = rhs.reserved1;
    loaderConfiguration        = rhs.loaderConfiguration;
    // Takes one more reference on the other record's bundle and drops the one held here, which
    // destroys the old bundle if this was its last share.
    memoryBundle               = rhs.memoryBundle;
    networkInterface           = rhs.networkInterface;
    persistentCache            = rhs.persistentCache;
    processCreator             = rhs.processCreator;
    processHandleFactory       = rhs.processHandleFactory;
    reliableTimerService       = rhs.reliableTimerService;
    resolver                   = rhs.resolver;
    reserved2                  = rhs.reserved2;
    reserved3                  = rhs.reserved3;
    scriptCache                = rhs.scriptCache;
    statContextManager         = rhs.statContextManager;
    timerService               = rhs.timerService;
    transport                  = rhs.transport;
    transportOptionsLoader     = rhs.transportOptionsLoader;
    watchdog                   = rhs.watchdog;
    objectFactory              = rhs.objectFactory;
    return *this;
}

ApplicationContext::~ApplicationContext() = default;

void ApplicationContext::setMemoryBundle(
                                 kyrma::ManagedPtr<hlzi::MemoryBundle> bundle)
{
    // Replaces this record's share alone: copies made earlier keep the bundle they already hold.
    memoryBundle = kyrma::SharedPtrUtil::toShared(std::move(bundle),
                                                  d_allocator_p);
}

}  // namespace gaxt
