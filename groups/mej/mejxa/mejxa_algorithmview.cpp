/*
 * Turns a chain of algorithm stages into the rows of a script-visible table. Configuration reads
 * script options and feeds tables and stages to the manager, whose output slot is the table the
 * view hands out. A compute request comes back through the listener call, becomes one pending
 * timeout, and the fired timeout goes through the dispatcher to the manager's pending work. One
 * recursive lock orders scheduling, runs and release; release nulls `d_manager_p`, and later
 * requests and runs test that pointer before they do anything.
 */
#include <mejxa_algorithmview.h>

#include <mejxa_algorithmparameters.h>
#include <mejxa_algorithmresolveradapter.h>

#include <tuzxa_algorithmconfig.h>
#include <tuzxa_algorithmmanager.h>
#include <tuzxa_algorithmresolver.h>

#include <mejgc_model.h>
#include <mejgc_table.h>

#include <mejpi_callframe.h>

#include <mejp_timerservice.h>

#include <mefm_managedeventdispatcher.h>

#include <tukb_nulltable.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <nyqt_functiontype.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_conversionexception.h>

#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <algorithm>
#include <string>

KIVL_LOG_SET_CATEGORY("MEJXA.ALGORITHMVIEW");

namespace mejxa {

// ---- AlgorithmSlotTableTransformer

AlgorithmSlotTableTransformer::AlgorithmSlotTableTransformer(
                                    kyrma::ManagedPtr<tukp::Table> base,
                                    kyrma::Allocator              *basicAllocator)
: SlotTableTransformer(std::move(base), basicAllocator)
, d_observers(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_observersDropped(false)
{
}

AlgorithmSlotTableTransformer::~AlgorithmSlotTableTransformer() = default;

// The second list exists because `clearObservers` must know whom to remove. It holds borrowed
// pointers, and an observer appended twice has two entries.
void AlgorithmSlotTableTransformer::appendObserver(tukp::TableObserver *observer)
{
    SlotTableTransformer::appendObserver(observer);
    d_observers.push_back(observer);
}

void AlgorithmSlotTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    if (d_observersDropped) {
        return;
    }
    // Only the first match is erased, so an observer appended twice needs two removals. An
    // observer not in the list is still passed on to the base.
    auto it = std::find(d_observers.begin(), d_observers.end(), observer);
    if (it != d_observers.end()) {
        d_observers.erase(it);
    }
    SlotTableTransformer::removeObserver(observer);
}

void AlgorithmSlotTableTransformer::clearObservers()
{
    // The list is emptied before the base is called, so nothing that happens during a removal can
    // disturb this loop. The local vector takes the member's allocator because swapping
    // polymorphic vectors with unequal allocators is undefined.
    std::pmr::vector<tukp::TableObserver *> observers(d_observers.get_allocator());
    observers.swap(d_observers);
    for (tukp::TableObserver *observer : observers) {
        SlotTableTransformer::removeObserver(observer);
    }
    d_observersDropped = true;
}

// ---- AlgorithmView

tukb::NullTable &AlgorithmView::nullTable()
{
    // Made on the first call and kept until the process ends, so views may point at it without
    // owning it.
    static tukb::NullTable s_table;
    return s_table;
}

AlgorithmView::AlgorithmView(zukp::Engine                        *engine,
                             mejgc::Context                      *context,
                             mejgc::Model                        *model,
                             std::string_view                     name,
                             zukp::ScriptObject                  *resolverObject,
                             std::shared_ptr<mejp::TimerService>  timerService,
                             mefp::EventDispatcher               *eventDispatcher,
                             kyrma::Allocator                    *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_resolverObject_p(resolverObject)
, d_resolverAdapter_p(nullptr)
, d_manager_p(nullptr)
, d_timerService(std::move(timerService))
, d_timerId(-1)
, d_idle(true)
, d_scriptThread(std::this_thread::get_id())
{
    initRecording();
    kyrma::Allocator *allocator = this->allocator();
    mejpi::CallFrame  frame     = recordCall(k_TYPE_NAME, nyqt::FunctionType::e_CONSTRUCTOR);
    // Null when the recording level asks for no arguments. A view without a model records model id
    // 0.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("modelId", model ? model->nodeId() : 0);
        arguments->writer()->writeString("name", this->name());
    }
    // Without an event dispatcher `d_dispatcher` stays null: a fired timeout then runs the work
    // directly, and requests from other threads are scheduled on the spot.
    if (eventDispatcher) {
        d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
            std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(allocator),
            eventDispatcher, allocator);
    }
    // Every timeout runs the same callback: made once, not per request.
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    // The callback holds its own share of the dispatcher. A copy kept past the release still finds
    // the dispatcher, now detached, and its event is dropped before `view` is used.
    d_computeTimeout = [this, dispatcher] { onComputeTimer(this, dispatcher); };
    // A wrong or missing resolver object is no error here. The pointer stays null, and `configure`
    // reports it.
    d_resolverAdapter_p =
        resolverObject
            ? dynamic_cast<AlgorithmResolverAdapter *>(resolverObject->hostedObject())
            : nullptr;

    // The base pointer has no deleter, so the slot refers to the shared null table without owning
    // it.
    kyrma::ManagedPtr<tukx::SlotTableTransformer> slot =
        kyrma::ManagedPtrUtil::make<AlgorithmSlotTableTransformer>(
            allocator, kyrma::ManagedPtr<tukp::Table>(&nullTable(), nullptr, nullptr),
            allocator);
    // Taken before `slot` is moved into the manager; it becomes the address that the view's table
    // pointer shows.
    tukp::Table *output = slot.get();
    kyrma::ManagedPtr<tuzxa::AlgorithmResolver> resolver;
    if (d_resolverAdapter_p) {
        resolver = kyrma::ManagedPtrUtil::share(d_resolverAdapter_p->resolver(), allocator);
    }
    std::shared_ptr<tuzxa::AlgorithmManager> manager =
        std::allocate_shared<tuzxa::AlgorithmManager>(
            std::pmr::polymorphic_allocator<tuzxa::AlgorithmManager>(allocator),
            std::move(slot), std::move(resolver), allocator);
    // Also read before `manager` is moved away below. It is a borrowed pointer, valid as long as
    // the view's table is held.
    d_manager_p = manager.get();
    d_manager_p->setListener(this);
    // The table points at the output slot and owns the manager (which owns
    // the slot): releasing the table destroys both.
    setTable(std::shared_ptr<tukp::Table>(std::move(manager), output));
}

AlgorithmView::~AlgorithmView()
{
    // A view already released has a null manager and skips this. The qualified call names this
    // class's version, the one that would run in a destructor anyway.
    if (d_manager_p) {
        AlgorithmView::releaseTable();
    }
}

void AlgorithmView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

int AlgorithmView::configure(kemd::ManagedDatum *result, zukp::ScriptObject *options)
{
    if (!d_resolverAdapter_p) {
        KIVL_LOG_ERROR << "AlgorithmView '" << name()
                       << "': the resolver is no algorithm resolver adapter";
        zuku::CallUtil::setUnsupportedOperationError(
            result, "mejxa::AlgorithmResolverAdapter");
        return 1;
    }
    // Declared outside the `try` so that it is still alive in the handler, where the caught error
    // may point into it.
    kemma::LocalSequentialAllocator<10240> arena(allocator());
    try {
        zuku::Reader reader(&arena, options);

        // The recorded arguments only.
        std::pmr::vector<int>              nodeIds(&arena);
        // This pass also checks the table entries before the manager is touched: a wrong
        // `tableRep` or `as` throws here with no table added. Stages are checked only while they
        // are being added.
        std::pmr::vector<std::pmr::string> names(&arena);
        const zuku::Reader                 tables = reader.property("tables");
        const int                          numTables = tables.length();
        for (int i = 0; i < numTables; ++i) {
            const zuku::Reader entry = tables.element(i);
            nodeIds.push_back(entry.property("tableRep").toNative<mejgc::Table>()->nodeId());
            names.emplace_back(entry.property("as").asString());
        }
        {
            mejpi::CallFrame frame = recordCall("configure");
            if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
                arguments->writeIntArray("tableNodeIds", nodeIds);
                arguments->writeStringArray("tableNames", names);
            }
        }
        return configureManager(result, reader);
    }
    catch (const zukt::ConversionException &error) {
        // The reader's arena ends here: the error must not point into it.
        PropertyBagUtil::raiseDetached(error);
    }
}

// Tables go in before stages because stages name them in their dependencies. The first failure
// ends the work with a non-zero code, and what was added before it remains.
int AlgorithmView::configureManager(kemd::ManagedDatum *result,
                                    const zuku::Reader &options)
{
    kyrma::Allocator *allocator = this->allocator();
    kemma::LocalSequentialAllocator<5120> arena(allocator);

    const zuku::Reader tables    = options.property("tables");
    const int          numTables = tables.length();
    for (int i = 0; i < numTables; ++i) {
        const zuku::Reader entry = tables.element(i);
        mejgc::Table      *table = entry.property("tableRep").toNative<mejgc::Table>();
        const std::string_view as = entry.property("as").asString();
        // A name already taken keeps its first table: no error.
        d_manager_p->addTable(as, kyrma::SharedPtrUtil::toManaged(table->table(), allocator));
    }

    const zuku::Reader stages    = options.property("stages");
    const int          numStages = stages.length();
    for (int i = 0; i < numStages; ++i) {
        const zuku::Reader     stage = stages.element(i);
        tuzxa::AlgorithmConfig config(&arena);
        config.d_name    = stage.property("name").asString();
        config.d_factory = stage.property("factory").asString();
        if (int rc = PropertyBagUtil::loadObject(result, &config.d_parameters,
                                                 stage.property("parameters"),
                                                 &arena)) {
            return rc;
        }
        std::string errorText;
        // The last argument marks the final stage, whose output the view shows: with two stages it
        // is false, then true. With none the loop does not run and the view stays on the empty
        // null table.
        if (int rc = d_manager_p->addStage(&errorText, config, i == numStages - 1)) {
            KIVL_LOG_ERROR << "AlgorithmView '" << name() << "': stage '"
                           << config.d_name << "': " << errorText;
            zuku::CallUtil::setUnspecifiedError(result, errorText);
            return rc;
        }
    }
    return 0;
}

// The view holds the resolver object by raw pointer only, so it has to report it to the collector.
void AlgorithmView::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_resolverObject_p) {
        references->push_back(d_resolverObject_p);
    }
    TablePartialImp::getReferences(references);
}

void AlgorithmView::onComputeNeeded()
{
    // Both members can be read without the lock: the thread id is set once in the constructor, and
    // release leaves the dispatcher pointer in place.
    if (std::this_thread::get_id() != d_scriptThread && d_dispatcher) {
        // The timer service is the script thread's: ask from there.  No
        // lock of the view is taken here: the caller may hold a lock that
        // the view's release takes after its own (a native algorithm's
        // host adaptor).  The dispatcher lives as long as the view, and
        // the event is dropped once the view is released.
        d_dispatcher->dispatch([this] { onComputeNeeded(); });
        return;
    }
    // The lock is recursive, so a request made on this thread during a run or a release can enter
    // again.
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    scheduleCompute();
}

void AlgorithmView::onError(int code, std::string_view message)
{
    KIVL_LOG_WARN << "AlgorithmView '" << name() << "': algorithm error " << code
                  << ": " << message;
}

void AlgorithmView::scheduleCompute()
{
    // Of five requests in a row the first clears `d_idle` and the other four return here. Without
    // a timer service, or after release, nothing is scheduled.
    if (!d_timerService || !d_idle || !d_manager_p) {
        return;
    }
    const int id =
        d_timerService->setTimeout(nodeId(), d_computeTimeout, k_COMPUTE_DELAY_MS);
    if (id < 0) {
        // No timeout: stay idle so the next request tries again.
        KIVL_LOG_ERROR << "AlgorithmView '" << name() << "': no compute timeout could be set";
        return;
    }
    d_timerId = id;
    d_idle    = false;
}

void AlgorithmView::onComputeTimer(
                     AlgorithmView                                       *view,
                     const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher)
{
    if (!dispatcher) {
        view->processPendingWork();
        return;
    }
    dispatcher->dispatch([view] { view->processPendingWork(); });
}

void AlgorithmView::processPendingWork()
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    // Set before the work runs, so a request made during the run starts a new timeout instead of
    // being swallowed.
    d_idle = true;
    if (d_manager_p) {
        d_manager_p->processPendingWork();
    }
}

void AlgorithmView::releaseTable()
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    // First of all: runs already queued are dropped.  The detach is a
    // sequentially consistent store, the full fence the release needs.
    if (d_dispatcher) {
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    }
    if (d_manager_p) {
        if (auto *slot = dynamic_cast<AlgorithmSlotTableTransformer *>(
                d_manager_p->outputSlot())) {
            slot->clearObservers();
        }
        // The listener goes before the reset, so the reset cannot call back into a view that is
        // being released.
        d_manager_p->setListener(nullptr);
        d_manager_p->reset();
    }
    // Not idle also covers a timeout that has fired while its run is still queued; the cancel then
    // names an id that is already spent.
    if (!d_idle && d_timerService) {
        d_timerService->cancel(nodeId(), d_timerId);
    }
    d_idle = true;
    d_timerService.reset();
    // The dispatcher (detached above) stays until the view goes: requests
    // of other threads read it without the lock.
    d_manager_p = nullptr;
    // The common release comes last: it lets go of the table, and with it the manager, when no
    // pointer to the manager is left in the view.
    TablePartialImp::releaseTable();
}

}  // namespace mejxa
