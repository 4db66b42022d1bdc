#ifndef INCLUDED_MOXU_MACHINESTATEMANAGER
#define INCLUDED_MOXU_MACHINESTATEMANAGER

// One shared record per machine name, saying whether the machine is up, and
// the observers interested in it.  `MachineStateManager::getMachineState`
// makes a machine's record on first request, with the initial state that
// the manager's creation function gives, and returns the same record ever
// after.  Observers attach (observer, cookie) pairs to a record; each pair
// gets its own `moxu::AtomicValidator`, so that removing the pair waits
// until nothing works on its behalf any more.
//
// State 0 and 1 mean up, any other value down.  `setState` only stores the
// state: it notifies nobody; whoever changes a state calls the observers
// (`cookiesOf` gives what to pass them).
//
// Thread safety: any thread may look up records, read and set states and
// add or remove pairs.  The manager's lock covers its map (and the creation
// function's call); each record's lock its observers.  Call
// `removeObserverCookie` without holding locks that the pair's work takes.
//
//   moxu::MachineStateManager machines("here", [](std::string_view) { return 0; });
//   auto state = machines.getMachineState("host-1");
//   state->addObserverCookie(&selector, info);  ...  state->isUp();

#include <kyrmt_mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }

namespace moxu {

class AtomicValidator;
class MachineStateObserver;

class MachineStateManager_MachineState {
  public:
    // The record of machine `name` in `state`.
    MachineStateManager_MachineState(std::string_view  name,
                                     std::int32_t      state,
                                     kyrma::Allocator *allocator = nullptr);

    MachineStateManager_MachineState(const MachineStateManager_MachineState &) =
                                                                        delete;
    MachineStateManager_MachineState &operator=(
                              const MachineStateManager_MachineState &) = delete;

    ~MachineStateManager_MachineState();

    std::string_view name() const { return d_name; }

    // The state, read with a full fence.
    std::int32_t state() const { return d_state.load(); }

    // True when the state is 0 or 1.
    bool isUp() const;

    // Stores `state`; notifies nobody.
    void setState(std::int32_t state) { d_state.store(state); }

    // Attaches `cookie` for `observer` with a new validator; a cookie may
    // be attached more than once, each time with its own validator.
    void addObserverCookie(MachineStateObserver *observer, void *cookie);

    // Detaches the first attachment of `cookie` for `observer` (nothing
    // when there is none), then, outside the lock, invalidates its
    // validator: returns once no guard entered on it is still running.
    void removeObserverCookie(MachineStateObserver *observer, void *cookie);

    // Replaces `*cookies` with the cookies attached for `observer`, in the
    // order of attachment (empty when none).
    void cookiesOf(std::pmr::vector<void *> *cookies,
                   MachineStateObserver     *observer);

    // The validator of the first attachment of `cookie` for `observer`,
    // null when there is none: the guard a notification enters.
    std::shared_ptr<AtomicValidator> validatorOf(MachineStateObserver *observer,
                                                 void *cookie);

    // Number of observers with at least one cookie.
    int numObservers();

  private:
    struct ObserverHash {
        std::size_t operator()(const MachineStateObserver *observer) const;
    };
    struct Attachments {
        explicit Attachments(kyrma::Allocator *allocator);
        std::pmr::vector<void *>                           cookies;
        std::pmr::vector<std::shared_ptr<AtomicValidator>> validators;
    };
    typedef std::pmr::unordered_map<MachineStateObserver *,
                                    Attachments,
                                    ObserverHash> ObserverMap;

    std::pmr::string          d_name;
    std::atomic<std::int32_t> d_state;
    kyrma::Allocator         *d_allocator_p;
    kyrmt::Mutex              d_lock;
    ObserverMap               d_observers;
};

class MachineStateManager {
  public:
    // The initial state of a new machine's record.
    typedef std::function<std::int32_t(std::string_view)> CreationFunction;

    // A manager that resolves empty names to `localMachineName` and asks
    // `creationFunction` for the state of each new record.
    MachineStateManager(std::string_view        localMachineName,
                        const CreationFunction &creationFunction,
                        kyrma::Allocator       *allocator = nullptr);

    MachineStateManager(const MachineStateManager &) = delete;
    MachineStateManager &operator=(const MachineStateManager &) = delete;

    // The record of `name` (the local machine for an empty name), made on
    // first request; empty when both the name and the local name are empty.
    // A missing creation function throws std::bad_function_call.
    std::shared_ptr<MachineStateManager_MachineState> getMachineState(
                                                        std::string_view name);

    // Number of records made; for tests.
    int numMachines();

  private:
    typedef std::pmr::unordered_map<
        std::pmr::string,
        std::shared_ptr<MachineStateManager_MachineState>> MachineMap;

    std::pmr::string  d_localMachineName;
    CreationFunction  d_creationFunction;
    kyrma::Allocator *d_allocator_p;
    kyrmt::Mutex      d_lock;
    MachineMap        d_machines;
};

}  // namespace moxu

#endif
