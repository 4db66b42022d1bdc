#ifndef INCLUDED_KVOCRASHMON_KOFL_BROADCASTOBSERVER
#define INCLUDED_KVOCRASHMON_KOFL_BROADCASTOBSERVER

// The root observer of the logger manager: it fans each published record
// out to every observer registered under a name (names compared byte by
// byte).  It holds its observers through shared pointers; an owner that
// keeps an observer itself registers it with a deleter that does nothing.
//
// Thread safety: publishing from many threads at once (a read lock, held
// while the observers run, so an observer must not register or deregister
// from its publish); registering and deregistering are exclusive.
//
//   kvocrashmon::kofl::BroadcastObserver root;
//   root.registerObserver("crashmonfile", fileObserver);
//   root.publish(record, context);

#include <kvocrashmon/kofl/kofl_observer.h>

#include <kyrmt_readerwriterlock.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma { class Allocator; }

namespace kvocrashmon {
namespace kofl {

class BroadcastObserver : public Observer {
  public:
    explicit BroadcastObserver(kyrma::Allocator *basicAllocator = nullptr);
    BroadcastObserver(const BroadcastObserver &) = delete;
    BroadcastObserver &operator=(const BroadcastObserver &) = delete;

    // Deregisters every observer.
    ~BroadcastObserver() override;

    // Registers `observer` under `name`: 0; 1 when the name is taken (the
    // registered one stays).
    int registerObserver(std::string_view name, const std::shared_ptr<Observer> &observer);

    // Removes every observer; each one's `releaseRecords` is called once it
    // is out of the map (and no lock is held), then its pointer is dropped.
    void deregisterAllObservers();

    // The observer registered under `name`, or null.
    std::shared_ptr<Observer> findObserver(std::string_view name);

    int numRegisteredObservers();

    // Publishes `record` to every registered observer.
    void publish(const std::shared_ptr<const Record> &record, const Context &context) override;
    using Observer::publish;

    // Calls `releaseRecords` of every registered observer.
    void releaseRecords() override;

  private:
    typedef std::pmr::unordered_map<std::pmr::string, std::shared_ptr<Observer>> ObserverMap;

    ObserverMap             d_observers;
    kyrmt::ReaderWriterLock d_lock;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
