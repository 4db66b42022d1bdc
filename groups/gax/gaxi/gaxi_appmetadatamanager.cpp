/*
 * Keeps each thread's current metadata twice: in a pthread slot that only the thread itself reads,
 * without locking, and in a map that other threads search under a spin lock. setCurrent writes
 * both, while current and currentJson use the slot and lookup uses the map. The process-wide
 * pointer to the manager is held by the base class.
 */
#include <gaxi_appmetadatamanager.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace gaxi {

AppMetadataManager::AppMetadataManager(kyrma::Allocator *allocator)
: d_threads(kyrma::DefaultAllocator::orDefault(allocator))
, d_key()
, d_spinLock(0)
, d_mainThreadId(0)
{
    d_threads.max_load_factor(1.0f);
    // No destructor: the values are borrowed pointers.
    if (0 != ::pthread_key_create(&d_key, nullptr)) {
        kyrs::Assert::invokeViolationHandler(
                      "Cannot function without thread-local key", __FILE_NAME__,
                      __LINE__);
    }
}

AppMetadataManager::~AppMetadataManager()
{
    ::pthread_key_delete(d_key);
}

AppMetadataManager *AppMetadataManager::install()
{
    return installManager(this);
}

AppMetadataManager *AppMetadataManager::installManager(AppMetadataManager *manager)
{
    // Only managers are ever installed, so the cast back is exact.
    return static_cast<AppMetadataManager *>(exchangeInstalled(manager));
}

AppMetadataManager *AppMetadataManager::installedManager()
{
    return static_cast<AppMetadataManager *>(installed());
}

void AppMetadataManager::lock() const
{
    // The exchange takes the lock when it finds 0. While it is held, the inner loop only reads,
    // which spares the cache line constant writes from waiting threads.
    while (d_spinLock.exchange(1, std::memory_order_acquire)) {
        while (d_spinLock.load(std::memory_order_relaxed)) {
        }
    }
}

void AppMetadataManager::unlock() const
{
    // Release pairs with the acquire in lock(), so the next holder sees the map changes made
    // before this.
    d_spinLock.store(0, std::memory_order_release);
}

// Releases the spin lock also when a copy or an insertion throws.
class AppMetadataManager::Guard {
  public:
    explicit Guard(const AppMetadataManager *manager) : d_manager_p(manager)
    {
        d_manager_p->lock();
    }
    ~Guard() { d_manager_p->unlock(); }
    Guard(const Guard &)            = delete;
    Guard &operator=(const Guard &) = delete;

  private:
    const AppMetadataManager *d_manager_p;
};

void AppMetadataManager::setCurrent(gaxt::AppMetadata *metadata)
{
    ::pthread_setspecific(d_key, metadata);
    const int thread = currentThreadId();
    Guard     guard(this);
    if (metadata) {
        d_threads[thread] = metadata;
    }
    else {
        // Erasing leaves no null pointers in the map, so lookup can dereference whatever it finds.
        d_threads.erase(thread);
    }
}

gaxt::AppMetadata *AppMetadataManager::current() const
{
    return static_cast<gaxt::AppMetadata *>(::pthread_getspecific(d_key));
}

int AppMetadataManager::lookup(int threadId, gaxt::AppMetadata *target) const
{
    // Held across the copy as well: a thread clearing its entry has to wait in setCurrent until
    // the copy is done, and only then can its metadata go.
    Guard guard(this);
    auto  it = d_threads.find(threadId);
    if (it == d_threads.end()) {
        return -1;
    }
    *target = *it->second;
    return 0;
}

const std::pmr::string *AppMetadataManager::currentJson()
{
    const AppMetadataManager *manager = installedManager();
    const gaxt::AppMetadata  *metadata = manager ? manager->current() : nullptr;
    return metadata ? &metadata->json() : nullptr;
}

}  // namespace gaxi
