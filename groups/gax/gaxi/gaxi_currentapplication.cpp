/*
 * Holds one shared pointer behind a spin lock that is taken just long enough for a swap or a copy.
 * Entering and leaving an event go through the same setter and then update the installed metadata
 * manager, if there is one.
 */
#include <gaxi_currentapplication.h>

#include <gaxi_appmetadatamanager.h>

#include <gaxp_application.h>

#include <atomic>
#include <utility>

namespace gaxi {
namespace {

std::atomic<int>                   s_lock(0);
std::shared_ptr<gaxp::Application> s_current;  // guarded by s_lock

class SpinGuard {
  public:
    SpinGuard()
    {
        // The exchange returns the old value: 0 means the lock is now ours, 1 that another thread
        // holds it. Waiters then spin on plain loads, which avoids repeated writes to the shared
        // cache line. Acquire pairs with the release store in the destructor.
        while (s_lock.exchange(1, std::memory_order_acquire)) {
            while (s_lock.load(std::memory_order_relaxed)) {
            }
        }
    }
    ~SpinGuard() { s_lock.store(0, std::memory_order_release); }
    SpinGuard(const SpinGuard &)            = delete;
    SpinGuard &operator=(const SpinGuard &) = delete;
};

}  // close unnamed namespace

void CurrentApplicationUtil::setCurrentApplication(
                                   std::shared_ptr<gaxp::Application> application)
{
    {
        SpinGuard guard;
        s_current.swap(application);
    }
    // `application` now holds the previous one, released here.
}

std::shared_ptr<gaxp::Application> CurrentApplicationUtil::currentApplication()
{
    // The returned copy is made before the guard is destroyed, so its reference is counted while
    // the lock still excludes a swap.
    SpinGuard guard;
    return s_current;
}

void CurrentApplicationUtil::enter(gaxp::Application &application)
{
    setCurrentApplication(application.weakSelf().lock());
    if (AppMetadataManager *manager = AppMetadataManager::installedManager()) {
        manager->setCurrent(application.metadata());
    }
}

void CurrentApplicationUtil::leave()
{
    setCurrentApplication(nullptr);
    if (AppMetadataManager *manager = AppMetadataManager::installedManager()) {
        manager->clearCurrent();
    }
}

}  // namespace gaxi
