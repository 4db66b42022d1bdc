#ifndef INCLUDED_MEJXA_ALGORITHMVIEW
#define INCLUDED_MEJXA_ALGORITHMVIEW

// The script class "AlgorithmView": a read-only data-layer table whose
// rows a chain of algorithm stages computes.  The view owns a
// `tuzxa::AlgorithmManager` whose output slot (an
// `mejxa::AlgorithmSlotTableTransformer`, first over the process-wide empty
// null table) is the view's table; the resolver object's native
// `mejxa::AlgorithmResolverAdapter` supplies the factories.
//
// `configure` reads the options (every key required): "tables" (array of
// {"tableRep": a data-layer table, "as": name}) and "stages" (array of
// {"name", "factory", "parameters": object or map}).  A missing or
// mistyped option throws the conversion error with the option's path; a
// parameter of an unsupported type stores the property-bag error; a stage
// the manager refuses stores its text ("Failed to create algorithm
// factory!", ...); stages added before a failure stay.  A duplicate "as"
// silently keeps the first table.  A resolver object whose native object is
// no resolver adapter fails the configuration with WRONG_OBJECT_TYPE
// naming `mejxa::AlgorithmResolverAdapter`.
//
// Compute requests (from any thread) are coalesced: while no timeout is
// pending (idle) a request starts one `setTimeout(nodeId, 1000)` on the
// context's timer service; its firing dispatches the manager's pending work
// through the view's own `mefm::ManagedEventDispatcher`, and the run sets
// idle again.  Without a timer service requests are not scheduled.
// Release (disposal) detaches the dispatcher first (queued runs are
// dropped), drops the transformer's observers (later removals do nothing),
// resets the manager, cancels a pending timeout and releases the table.
//
// Recording: construction "AlgorithmView" (CONSTRUCTOR, "modelId" and
// "name" at level 2), "configure" (level 2: "tableNodeIds",
// "tableNames"; level 3 bare).
//
// Thread safety: the script thread, but `onComputeNeeded` from any
// thread; one recursive lock orders requests, runs and release.  A request
// from another thread than the one that made the view (a native
// algorithm's own thread) is marshalled to that thread through the view's
// dispatcher, since the timer service serves the script thread only, and
// takes no lock of the view on the way (its caller may hold the lock of a
// native algorithm's host, which the release takes after the view's);
// without a dispatcher it is scheduled at once, under the view's lock.
//
//   auto view = kyrma::ManagedPtrUtil::make<mejxa::AlgorithmView>(
//       a, engine, context, model, "v", resolverObject, timers, dispatcher, a);
//   if (view->configure(&result, options) != 0) { ... }   // error in result

#include <tuzxa_algorithmeventlistener.h>

#include <tukx_slottabletransformer.h>

#include <mejpi_tablepartialimp.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace mejgc {
class Context;
class Model;
}
namespace mejp {
class TimerService;
}
namespace tukb {
class NullTable;
}
namespace tuzxa {
class AlgorithmManager;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace mejxa {

class AlgorithmResolverAdapter;

// The output slot of an algorithm view: once the view is released its
// observers are dropped, and a dependent that still removes itself finds
// nothing to do.
class AlgorithmSlotTableTransformer : public tukx::SlotTableTransformer {
  public:
    AlgorithmSlotTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                  kyrma::Allocator              *basicAllocator = nullptr);
    ~AlgorithmSlotTableTransformer() override;

    void appendObserver(tukp::TableObserver *observer) override;
    // Nothing once the observers were dropped.
    void removeObserver(tukp::TableObserver *observer) override;

    // Removes every observer and ignores removals from now on.
    void clearObservers();

    bool observersDropped() const { return d_observersDropped; }
    int  numObservers() const { return int(d_observers.size()); }

  private:
    std::pmr::vector<tukp::TableObserver *> d_observers;
    bool                                    d_observersDropped;
};

class AlgorithmView : public mejpi::TablePartialImp,
                      public tuzxa::AlgorithmEventListener {
  public:
    static constexpr const char k_TYPE_NAME[]    = "AlgorithmView";
    static constexpr int        k_COMPUTE_DELAY_MS = 1000;

    // The process-wide empty table every view starts over.
    static tukb::NullTable &nullTable();

    AlgorithmView(zukp::Engine                        *engine,
                  mejgc::Context                      *context,
                  mejgc::Model                        *model,
                  std::string_view                     name,
                  zukp::ScriptObject                  *resolverObject,
                  std::shared_ptr<mejp::TimerService>  timerService,
                  mefp::EventDispatcher               *eventDispatcher,
                  kyrma::Allocator                    *basicAllocator = nullptr);
    ~AlgorithmView() override;

    // The common table members, then the class name.
    static void blueprint(zukt::Blueprint *blueprint);

    // Reads `options` into the manager: 0, or non-zero with the error in
    // `result`; conversion errors are thrown.
    int configure(kemd::ManagedDatum *result, zukp::ScriptObject *options);

    // The resolver object, then the common handles.
    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- tuzxa::AlgorithmEventListener

    void onComputeNeeded() override;
    void onError(int code, std::string_view message) override;

    // Runs the manager's pending work (what a fired timeout dispatches).
    void processPendingWork();

    tuzxa::AlgorithmManager *manager() const { return d_manager_p; }
    bool                     isIdle() const { return d_idle; }
    int                      timerId() const { return d_timerId; }

    // The release steps (see above), then the common release.
    void releaseTable() override;

  private:
    // Starts the timeout unless one is pending.  Requires the lock.
    void scheduleCompute();

    // The timeout fired: the run goes through `dispatcher`.
    static void onComputeTimer(AlgorithmView                                 *view,
                               const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher);

    int configureManager(kemd::ManagedDatum *result, const zuku::Reader &options);

    zukp::ScriptObject                            *d_resolverObject_p;
    AlgorithmResolverAdapter                      *d_resolverAdapter_p;
    tuzxa::AlgorithmManager                       *d_manager_p;
    std::shared_ptr<mejp::TimerService>            d_timerService;
    std::shared_ptr<mefm::ManagedEventDispatcher>  d_dispatcher;
    std::function<void()>                          d_computeTimeout;  // made once
    int                                            d_timerId;
    bool                                           d_idle;
    std::recursive_mutex                           d_lock;
    std::thread::id                                d_scriptThread;  // that made the view
};

}  // namespace mejxa

#endif
