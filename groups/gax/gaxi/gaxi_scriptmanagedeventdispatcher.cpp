#include <gaxi_scriptmanagedeventdispatcher.h>

#include <mefm_managedeventdispatcher.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>

#include <kemma_concurrentpoolallocator.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <functional>
#include <memory_resource>

namespace gaxi {

class ScriptManagedEventDispatcher_Data {
  public:
    ScriptManagedEventDispatcher_Data(zukp::Engine *engine, kyrma::Allocator *allocator)
    : d_allocator_p(allocator), d_engine_p(engine), d_pool(allocator)
    {
    }

    kyrma::Allocator               *d_allocator_p;
    zukp::Engine                   *d_engine_p;
    zukp::ScriptObject             *d_owner_p = nullptr;  // not owned
    kemma::ConcurrentPoolAllocator  d_pool;  // the event records
};

namespace {

// One dispatched event, made in one block from the pool.
struct EventData {
    explicit EventData(const mefp::EventDispatcher::Event &event) : d_event(event) {}
    mefp::EventDispatcher::Event d_event;
};

// What the managed dispatcher runs.  The record goes back to the pool
// before the data (and so the pool) can end: members die in reverse order.
struct Job {
    std::shared_ptr<ScriptManagedEventDispatcher_Data> d_data;
    std::shared_ptr<EventData>                         d_record;

    void operator()() const
    {
        // The owner's script object must outlive its own delivery, even
        // when the event drops the script's last reference to it.
        kyrma::ManagedPtr<zukp::ScriptObject> owner;
        if (d_data->d_owner_p && d_data->d_engine_p) {
            owner = d_data->d_engine_p->makeStrongReference(d_data->d_owner_p);
        }
        // An empty event raises std::bad_function_call here.
        d_record->d_event();
    }
};

}  // close unnamed namespace

ScriptManagedEventDispatcher::ScriptManagedEventDispatcher(zukp::Engine          *engine,
                                                           mefp::EventDispatcher *dispatcher,
                                                           kyrma::Allocator      *basicAllocator)
: d_dispatcher(std::make_unique<mefm::ManagedEventDispatcher>(dispatcher, basicAllocator))
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basicAllocator);
    d_data = std::allocate_shared<ScriptManagedEventDispatcher_Data>(
        std::pmr::polymorphic_allocator<ScriptManagedEventDispatcher_Data>(allocator), engine,
        allocator);
}

ScriptManagedEventDispatcher::~ScriptManagedEventDispatcher()
{
    d_data.reset();
    d_dispatcher.reset();  // marks queued jobs dead before they come up
}

void ScriptManagedEventDispatcher::dispatch(const Event &event)
{
    std::shared_ptr<EventData> record = std::allocate_shared<EventData>(
        std::pmr::polymorphic_allocator<EventData>(&d_data->d_pool), event);
    d_dispatcher->dispatch(Job{d_data, std::move(record)});
}

zukp::Engine *ScriptManagedEventDispatcher::engine() const
{
    return d_data->d_engine_p;
}

void ScriptManagedEventDispatcher::setOwner(zukp::ScriptObject *owner)
{
    d_data->d_owner_p = owner;
}

zukp::ScriptObject *ScriptManagedEventDispatcher::owner() const
{
    return d_data->d_owner_p;
}

void ScriptManagedEventDispatcher::kill()
{
    // The managed dispatcher's flag is a sequentially consistent atomic:
    // the store is the full fence the workers' later reads see.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
}

bool ScriptManagedEventDispatcher::isAlive() const
{
    return mefm::ManagedEventDispatcher::isAlive(d_dispatcher->data().get());
}

}  // namespace gaxi
