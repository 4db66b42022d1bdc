/*
 * Keeps the observers in a hash map that must not change shape while it is walked. The notifying
 * method raises a flag that makes additions wait in a list and removals only mark their entry; a
 * guard on its stack applies both when the walk ends and then lowers the flag.
 */
#include <gaxi_appobserverregistry.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>

namespace gaxi {
AppObserverRegistry::AppObserverRegistry(kyrma::Allocator *allocator)
: d_lastId(0)
, d_notifying(false)
, d_observers(kyrma::DefaultAllocator::orDefault(allocator))
, d_added(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_observers.max_load_factor(1.0f);
}

unsigned AppObserverRegistry::addObserver(const Observer &observer)
{
    const unsigned id = ++d_lastId;
    if (d_notifying) {
        d_added.emplace_back(id, Entry{observer});
    }
    else {
        d_observers.emplace(id, Entry{observer});
    }
    return id;
}

void AppObserverRegistry::removeObserver(unsigned id)
{
    if (!d_notifying) {
        d_observers.erase(id);
        return;
    }
    const auto it = d_observers.find(id);
    if (it != d_observers.end()) {
        it->second.removed = true;
        return;
    }
    // The id may belong to an observer still waiting to join. The walk never touches that list, so
    // the entry can be erased at once.
    std::erase_if(d_added, [id](const auto &entry) { return entry.first == id; });
}

void AppObserverRegistry::notifyObservers(gaxp::Application *application,
                                          int                status)
{
    KYRS_ASSERT_OPT(!d_notifying);
    // The assertion handler may return, as the recorder in the tests does, so the nested call must
    // also be stopped here.
    if (d_notifying) {
        return;
    }
    // Ends the walk also when an observer throws: purges, lets the waiting
    // observers in and clears the flag.
    struct WalkGuard {
        AppObserverRegistry *d_registry_p;
        ~WalkGuard()
        {
            AppObserverRegistry &r = *d_registry_p;
            std::erase_if(r.d_observers,
                          [](const auto &entry) { return entry.second.removed; });
            for (auto &entry : r.d_added) {
                r.d_observers.emplace(entry.first, std::move(entry.second));
            }
            r.d_added.clear();
            r.d_notifying = false;
        }
    };

    d_notifying = true;
    WalkGuard guard{this};
    for (auto &entry : d_observers) {
        // An empty function can be registered too; calling it would throw std::bad_function_call
        // and cut the walk short.
        if (!entry.second.removed && entry.second.observer) {
            entry.second.observer(application, status);
        }
    }
}

}  // namespace gaxi
