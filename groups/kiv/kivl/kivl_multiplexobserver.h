#ifndef INCLUDED_KIVL_MULTIPLEXOBSERVER
#define INCLUDED_KIVL_MULTIPLEXOBSERVER

// An observer that forwards every record it receives to a set of registered
// observers (ordered by address, no duplicates): usually the logger
// manager's root observer, to which the application registers its consoles,
// files and links.
//
// An observer destroyed while still registered removes itself (see
// kivl_Observer) and is never called again; the multiplexer remembers it
// and reports it, as before, each time `releaseRecords` runs:
// "ERROR: kivl_MultiplexObserver: Observer is destroyed before being
// deregistered. [releaseRecords]".
//
// Thread safety: `publish` from any number of threads at once, under a read
// lock, so registration waits for publications in progress.  An observer
// must not register or deregister observers of the same multiplexer from
// inside `publish`.
//
//   kivl_MultiplexObserver root(allocator);
//   root.registerObserver(&consoleObserver);
//   kivl_LoggerManager::initSingleton(&root, configuration);

#include <kivl_observer.h>

#include <kyrmt_readerwriterlock.h>

#include <map>
#include <memory_resource>

namespace kyrma { class Allocator; }

class kivl_MultiplexObserver : public kivl_Observer {
  public:
    // No observers; memory from `basicAllocator` (null: the default
    // allocator).
    explicit kivl_MultiplexObserver(kyrma::Allocator *basicAllocator = nullptr);

    // Detaches from its own holders, then forgets the registered observers
    // without telling them.
    ~kivl_MultiplexObserver() override;

    // Adds `observer`.  Returns 0, or 1 when it is null or registered
    // already.
    int registerObserver(kivl_Observer *observer);

    // Removes `observer` and, still under the write lock, calls its
    // `releaseRecords`.  Returns 0, or 1 when it is null or not registered.
    int deregisterObserver(kivl_Observer *observer);

    // Calls the handle form of `publish` of every registered observer, in
    // address order.
    void publish(const kivl_RecordHandle &record,
                 const kivl_Context      &context) override;

    // Calls the record form of `publish` of every registered observer; the
    // first such call in the process writes a deprecation warning to
    // standard error.
    void publish(const kivl_Record &record, const kivl_Context &context) override;

    // Calls `releaseRecords` of every registered observer; writes the error
    // line above once per observer destroyed while registered.
    void releaseRecords() override;

    // Number of registered observers.
    int numRegisteredObservers() const;

    // Whether `observer` is registered.
    bool isRegistered(const kivl_Observer *observer) const;

  private:
    class Registration;
    typedef std::pmr::map<kivl_Observer *, Registration *> ObserverMap;

    // Drops the registration of an observer being destroyed.
    void observerDestroyed(Registration *registration);

    ObserverMap                     d_observers;
    int                             d_numDestroyedRegistered;
    mutable kyrmt::ReaderWriterLock d_lock;
    kyrma::Allocator               *d_allocator_p;
};

#endif
