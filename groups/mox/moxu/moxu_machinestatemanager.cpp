/*
 * Keeps one shared record per machine name, and in each record the observers' cookies, every
 * cookie paired with a validator. A lookup goes through the manager's map under the manager's
 * lock; after that callers work on the record directly, under the record's own lock, while the
 * state is a plain atomic. Removing a pair first detaches it under the lock and then waits on its
 * validator with the lock released, so that work still running for the pair can use the record and
 * finish.
 */
#include <moxu_machinestatemanager.h>

#include <moxu_atomicvalidator.h>

#include <kyrh_defaultstringhash.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace moxu {

// MachineStateManager_MachineState

std::size_t MachineStateManager_MachineState::ObserverHash::operator()(
                                    const MachineStateObserver *observer) const
{
    // The pointer's own bytes, all eight of them.
    return kyrh::DefaultStringHash::hash(std::string_view(
        reinterpret_cast<const char *>(&observer), sizeof observer));
}

MachineStateManager_MachineState::Attachments::Attachments(
                                                  kyrma::Allocator *allocator)
: cookies(allocator)
, validators(allocator)
{
}

// Members are initialised in declaration order: `d_name` comes before `d_allocator_p` and so
// resolves the allocator itself, while `d_observers` comes after it and can use the member.
MachineStateManager_MachineState::MachineStateManager_MachineState(
                                               std::string_view  name,
                                               std::int32_t      state,
                                               kyrma::Allocator *allocator)
: d_name(name, kyrma::DefaultAllocator::orDefault(allocator))
, d_state(state)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_observers(d_allocator_p)
{
    d_observers.max_load_factor(1.0f);
}

MachineStateManager_MachineState::~MachineStateManager_MachineState() = default;

bool MachineStateManager_MachineState::isUp() const
{
    // One load serves both comparisons. With two loads, a change from 1 to 0 between them could
    // fail both tests and report down, though the machine was up throughout.
    const std::int32_t state = d_state.load();
    return state == 0 || state == 1;
}

void MachineStateManager_MachineState::addObserverCookie(
                                                MachineStateObserver *observer,
                                                void                 *cookie)
{
    // Made before the lock is taken, so the lock is not held for this allocation, and a failure
    // here leaves the record unchanged.
    std::shared_ptr<AtomicValidator> validator =
        std::allocate_shared<AtomicValidator>(
            std::pmr::polymorphic_allocator<AtomicValidator>(d_allocator_p));
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // `try_emplace` builds the attachments only for an observer not yet in the map; a known one
    // gets its existing entry back.
    Attachments &attachments =
        d_observers.try_emplace(observer, d_allocator_p).first->second;
    // The two vectors run in parallel: the validator at an index belongs to the cookie at the same
    // index. Code that changes one must change the other in the same way under the same lock.
    attachments.cookies.push_back(cookie);
    attachments.validators.push_back(std::move(validator));
}

void MachineStateManager_MachineState::removeObserverCookie(
                                                MachineStateObserver *observer,
                                                void                 *cookie)
{
    // Declared outside the locked block so that the validator outlives its entry and can be
    // invalidated after the lock is released. It stays null when the cookie isn't found.
    std::shared_ptr<AtomicValidator> validator;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        ObserverMap::iterator          found = d_observers.find(observer);
        if (found == d_observers.end()) {
            return;
        }
        Attachments &attachments = found->second;
        // Takes the first match, so a cookie attached twice needs two removals. With cookies {c1,
        // c1, c2}, removing c1 erases index 0 from both vectors and leaves {c1, c2}.
        auto at = std::find(attachments.cookies.begin(),
                            attachments.cookies.end(), cookie);
        if (at != attachments.cookies.end()) {
            const std::size_t index = std::size_t(at - attachments.cookies.begin());
            validator = std::move(attachments.validators[index]);
            attachments.cookies.erase(at);
            attachments.validators.erase(attachments.validators.begin()
                                         + std::ptrdiff_t(index));
        }
        // An observer's entry goes with its last cookie; `numObservers` relies on this, as it
        // simply returns the size of the map.
        if (attachments.cookies.empty()) {
            d_observers.erase(found);
        }
    }
    // Outside the lock: this waits for work running on the pair's behalf.
    if (validator) {
        validator->invalidate();
    }
}

void MachineStateManager_MachineState::cookiesOf(
                                         std::pmr::vector<void *> *cookies,
                                         MachineStateObserver     *observer)
{
    // Cleared first, so an unknown observer gives an empty result and not the vector's old
    // content. The caller gets a snapshot: pairs may be added or removed as soon as the lock is
    // released.
    cookies->clear();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    ObserverMap::iterator          found = d_observers.find(observer);
    if (found != d_observers.end()) {
        cookies->assign(found->second.cookies.begin(),
                        found->second.cookies.end());
    }
}

std::shared_ptr<AtomicValidator> MachineStateManager_MachineState::validatorOf(
                                                MachineStateObserver *observer,
                                                void                 *cookie)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    ObserverMap::iterator          found = d_observers.find(observer);
    if (found == d_observers.end()) {
        return nullptr;
    }
    const Attachments &attachments = found->second;
    auto at = std::find(attachments.cookies.begin(), attachments.cookies.end(),
                        cookie);
    if (at == attachments.cookies.end()) {
        return nullptr;
    }
    // Returning a shared pointer keeps the validator alive for the caller even if the pair is
    // removed meanwhile; the caller then holds a validator that has been invalidated.
    return attachments.validators[std::size_t(at - attachments.cookies.begin())];
}

int MachineStateManager_MachineState::numObservers()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_observers.size());
}

// MachineStateManager

MachineStateManager::MachineStateManager(
                                    std::string_view        localMachineName,
                                    const CreationFunction &creationFunction,
                                    kyrma::Allocator       *allocator)
: d_localMachineName(localMachineName,
                     kyrma::DefaultAllocator::orDefault(allocator))
, d_creationFunction(creationFunction)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_machines(d_allocator_p)
{
    d_machines.max_load_factor(1.0f);
}

// An empty name is replaced by the local one before the lookup, so "" and the local name share one
// record and the creation function is asked for the real name.
std::shared_ptr<MachineStateManager_MachineState>
MachineStateManager::getMachineState(std::string_view name)
{
    if (name.empty()) {
        name = d_localMachineName;
        if (name.empty()) {
            return nullptr;
        }
    }
    // Held from the lookup until the record is stored, so two threads asking for the same new name
    // get one record and one call of the creation function. A slow creation function therefore
    // holds up lookups of other names too.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // `operator[]` inserts an empty slot for a new name. If the creation function throws, that
    // slot stays empty and the next request for the name tries again.
    std::shared_ptr<MachineStateManager_MachineState> &slot =
        d_machines[std::pmr::string(name, d_allocator_p)];
    if (!slot) {
        const std::int32_t state = d_creationFunction(name);
        // The record's memory comes from the manager's allocator, and callers may keep the record
        // after the manager is gone, so the allocator has to outlive the last of these pointers.
        slot = std::allocate_shared<MachineStateManager_MachineState>(
            std::pmr::polymorphic_allocator<MachineStateManager_MachineState>(
                d_allocator_p),
            name, state, d_allocator_p);
    }
    return slot;
}

int MachineStateManager::numMachines()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    int count = 0;
    for (const auto &machine : d_machines) {
        // Skips slots left empty by a creation function that threw.
        count += machine.second ? 1 : 0;
    }
    return count;
}

}  // namespace moxu
