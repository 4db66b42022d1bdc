#ifndef INCLUDED_GAXI_APPOBSERVERREGISTRY
#define INCLUDED_GAXI_APPOBSERVERREGISTRY

// The parties a script application tells about its status changes:
// functions registered under integer ids (from 1, never reused) and called
// with the application and its new status.  An observer may remove itself,
// or another, from inside a notification: the entry is only emptied then,
// skipped by the walk in progress, and purged when the walk ends.  The
// order in which observers are called is not promised; an observer added
// during a notification may or may not be called by it.
//
// While a notification runs, the map is never rehashed under the walk:
// observers added then wait in a list and join (uncalled) when it ends, an
// emptied entry keeps its function alive until the purge (an observer may
// be removing itself), and removing an unknown id changes nothing.
//
// A notification from inside a notification violates the contract
// "!d_notifying" (it would purge entries under the outer walk); the nested
// call is then refused.
//
// Thread safety: the script thread only.
//
//   gaxi::AppObserverRegistry observers(allocator);
//   const unsigned id = observers.addObserver(
//                       [](gaxp::Application *app, int status) { ... });
//   observers.notifyObservers(application, 0);
//   observers.removeObserver(id);

#include <functional>
#include <memory_resource>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gaxp {
class Application;
}
namespace kyrma {
class Allocator;
}

namespace gaxi {

class AppObserverRegistry {
  public:
    typedef std::function<void(gaxp::Application *, int)> Observer;

    // An empty registry whose entries come from `allocator` (null: the
    // default allocator).
    explicit AppObserverRegistry(kyrma::Allocator *allocator = nullptr);
    AppObserverRegistry(const AppObserverRegistry &)            = delete;
    AppObserverRegistry &operator=(const AppObserverRegistry &) = delete;

    // Stores `observer` under the next id and returns that id.
    unsigned addObserver(const Observer &observer);

    // Forgets the observer of `id` (an unknown id is ignored); during a
    // notification the entry is emptied and purged after the walk.
    void removeObserver(unsigned id);

    // Calls every observer with (`application`, `status`), then purges the
    // entries removed meanwhile.
    void notifyObservers(gaxp::Application *application, int status);

    // The number of entries, emptied and waiting ones included until the
    // notification in progress ends.
    std::size_t size() const
    {
        return d_observers.size() + d_added.size();
    }

    bool isNotifying() const { return d_notifying; }

  private:
    struct Entry {
        Observer observer;
        bool     removed = false;
    };

    unsigned                                 d_lastId;
    bool                                     d_notifying;
    std::pmr::unordered_map<unsigned, Entry> d_observers;
    std::pmr::vector<std::pair<unsigned, Entry>> d_added;  // during a walk
};

}  // namespace gaxi

#endif
