/*
 * Wraps another dispatcher so that each event runs inside scopes opened by registered factories
 * and is dropped once the wrapper is gone. `dispatch` copies the event into a pooled record and
 * hands the inner dispatcher a `Delivery`, which holds both the record and the shared state. When
 * it runs, `deliver` checks the alive flag, opens one scope per factory, calls the event and
 * closes the scopes. The scope slots live in the shared state, so deliveries must run one at a
 * time and not nest.
 */
#include <mefm_managedeventdispatcher.h>

#include <kemma_concurrentpoolallocator.h>
#include <kyrma_defaultallocator.h>

#include <atomic>
#include <memory_resource>
#include <optional>
#include <vector>

namespace mefm {

// The state shared by a dispatcher and every event it has in flight.
class ManagedEventDispatcher_Data {
  public:
    explicit ManagedEventDispatcher_Data(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    , d_scopeFactories(allocator)
    , d_scopes(allocator)
    , d_alive(1)
    , d_eventPool(allocator)
    {
    }

    kyrma::Allocator                                      *d_allocator_p;
    std::pmr::vector<ManagedEventDispatcher::ScopeFactory> d_scopeFactories;
    // Runs parallel to `d_scopeFactories`: slot i holds the deleter of the scope made by factory
    // i, and is empty between deliveries.
    std::pmr::vector<std::optional<kyrma::ManagedPtrDeleter>> d_scopes;
    std::atomic<int>                                       d_alive;
    kemma::ConcurrentPoolAllocator                         d_eventPool;
};

namespace {

// One event in flight: a copy of the event made with the state's allocator.
struct EventData {
    EventData(const mefp::EventDispatcher::Event &event, kyrma::Allocator *)
    : d_event(event)
    {
    }
    mefp::EventDispatcher::Event d_event;
};

// Closes the open scopes from slot 0 upward when a delivery ends, however
// it ends.
struct ScopeGuard {
    explicit ScopeGuard(ManagedEventDispatcher_Data *data) : d_data_p(data) {}
    ~ScopeGuard()
    {
        for (std::optional<kyrma::ManagedPtrDeleter> &slot :
             d_data_p->d_scopes) {
            if (slot) {
                // The slot is emptied before the deleter runs, so it cannot be closed twice. A
                // deleter must not throw, since an exception leaving this destructor ends the
                // program.
                kyrma::ManagedPtrDeleter deleter = *slot;
                slot.reset();
                deleter(deleter.object());
            }
        }
    }
    ManagedEventDispatcher_Data *d_data_p;
};

void deliver(const std::shared_ptr<ManagedEventDispatcher_Data> &data,
             const std::shared_ptr<EventData>                   &event)
{
    // Checked again here because the dispatcher may have gone while the event was waiting.
    if (!ManagedEventDispatcher::isAlive(data.get())) {
        return;
    }
    // Set up before the first factory runs: if the third one throws, the first two scopes are
    // still closed.
    ScopeGuard guard(data.get());
    for (std::size_t i = 0; i < data->d_scopeFactories.size(); ++i) {
        kyrma::ManagedPtr<void> scope = data->d_scopeFactories[i]();
        // `release` moves ownership into the slot, so `scope` closes nothing at the end of this
        // iteration.
        data->d_scopes[i]             = scope.release().second;
    }
    event->d_event();  // an empty event throws std::bad_function_call
}

// The bound delivery: the event record goes before the state, whose pool
// it was allocated from.
struct Delivery {
    std::shared_ptr<ManagedEventDispatcher_Data> d_data;
    std::shared_ptr<EventData>                   d_event;

    Delivery(std::shared_ptr<ManagedEventDispatcher_Data> data,
             std::shared_ptr<EventData>                   event)
    : d_data(std::move(data))
    , d_event(std::move(event))
    {
    }
    Delivery(const Delivery &) = default;
    // Has to be spelled out, as the declared destructor suppresses the implicit move constructor.
    Delivery(Delivery &&)      = default;
    ~Delivery() { d_event.reset(); }

    void operator()() const { deliver(d_data, d_event); }
};

}  // close unnamed namespace

ManagedEventDispatcher::ManagedEventDispatcher(
                                      mefp::EventDispatcher *dispatcher,
                                      kyrma::Allocator      *basicAllocator)
: d_dispatcher_p(dispatcher)
{
    kyrma::Allocator *allocator =
                           kyrma::DefaultAllocator::orDefault(basicAllocator);
    // Events in flight keep this state alive after the dispatcher is gone, so the allocator must
    // outlive the last of them.
    d_data = std::allocate_shared<ManagedEventDispatcher_Data>(
        std::pmr::polymorphic_allocator<ManagedEventDispatcher_Data>(
            allocator),
        allocator);
}

// `allocator` provides the dispatcher object and must not be null; `basicAllocator` provides the
// shared state and may be.
std::shared_ptr<ManagedEventDispatcher> ManagedEventDispatcher::makeShared(
                                       mefp::EventDispatcher *dispatcher,
                                       kyrma::Allocator      *allocator,
                                       kyrma::Allocator      *basicAllocator)
{
    return std::allocate_shared<ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<ManagedEventDispatcher>(allocator),
        dispatcher, basicAllocator);
}

ManagedEventDispatcher::~ManagedEventDispatcher()
{
    // Does not wait: a delivery already past its check runs to its end.
    detach(d_data.get());
}

void ManagedEventDispatcher::dispatch(const Event &event)
{
    if (!isAlive(d_data.get())) {
        return;
    }
    std::shared_ptr<EventData> record = std::allocate_shared<EventData>(
        std::pmr::polymorphic_allocator<EventData>(&d_data->d_eventPool),
        event, d_data->d_allocator_p);
    d_dispatcher_p->dispatch(Delivery(d_data, std::move(record)));
}

// The list is read at delivery, so a new factory also applies to events dispatched earlier but not
// yet run. With factories A and B, scopes open as A, B and close as A, B, not in reverse.
void ManagedEventDispatcher::addScopeFactory(const ScopeFactory &factory)
{
    d_data->d_scopeFactories.push_back(factory);
    d_data->d_scopes.emplace_back();
}

void ManagedEventDispatcher::detach(ManagedEventDispatcher_Data *data)
{
    data->d_alive.store(0, std::memory_order_seq_cst);
}

bool ManagedEventDispatcher::isAlive(const ManagedEventDispatcher_Data *data)
{
    return data->d_alive.load(std::memory_order_seq_cst) != 0;
}

}  // namespace mefm
