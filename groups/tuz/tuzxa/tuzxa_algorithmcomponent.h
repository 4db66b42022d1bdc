#ifndef INCLUDED_TUZXA_ALGORITHMCOMPONENT
#define INCLUDED_TUZXA_ALGORITHMCOMPONENT

// Hosts one algorithm stage for the algorithm manager: the
// `tuzxa::AlgorithmHost` its algorithm talks to and the observer of the
// algorithm's source tables.  Binding finds the sources that the
// dependencies ("table.column") name, narrows each to the columns it needs
// through one `tukx::ColumnSelectionTransformer`, and builds the output the
// algorithm writes: a `tukb::BasicTable` for an algorithm that manages its
// rows, otherwise a `tuzxa::BufferStorageTableTransformer` copy of the
// first source (shared with later stages over the same source, found under
// "__OUT_" and the source's name in the manager's outputs) with the output
// columns appended (a name an earlier stage appended is not appended
// again: the stages share that column).  Bindings are only ever added.  After each binding
// every source is sent once as an insert of all its rows; later changes
// are collected per source and handed over in one batch once every
// announced change has arrived.
//
// Work requested outside the owner's run (`requestCompute`,
// `requestRebind`) only sets a flag and tells the listener, which
// schedules `tuzxa::AlgorithmManager::runPending`; inside the run a rebind
// happens at once.
//
// Output updates: the algorithm opens and closes its batches of output
// writes itself (`beginOutputUpdate`, `endOutputUpdate`).  When a call of
// the algorithm (`compute`, or a batch of source changes) is left by an
// exception, the component closes the updates opened in that call and not
// yet closed, so that the output does not stay in its transaction (or
// buffering) and its observers hear of the writes made; then the exception
// goes on (a failure of a close goes instead).
//
// Thread safety: everything on the owner's thread, except that
// `requestCompute` and `requestRebind` may be called from any thread while
// no run is going on (they then touch only the atomic flags and the
// listener).
//
//   tuzxa::AlgorithmComponent component(&manager, &manager, listener, algorithm);
//   std::string error;
//   if (component.initialize(&error) != 0) { component.detach(); report(error); }

#include <tuzxa_algorithmhost.h>

#include <tukp_tableobserver.h>
#include <tukt_tableeventbuilder.h>

#include <atomic>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class NameTableResolver;
class Table;
}

namespace tukx {
class ColumnSelectionTransformer;
}

namespace tuzxa {

class Algorithm;
class AlgorithmEventListener;
class AlgorithmManager;
class BufferStorageTableTransformer;

// What the component keeps per source table.
struct AlgorithmComponent_TableInfo {
    bool                                              d_pending = false;
    std::shared_ptr<tukx::ColumnSelectionTransformer> d_selection_sp;
    tukt::TableEventBuilder                           d_events;  // not yet handed over
    bool                                              d_observing = false;
    tukp::Table                                      *d_source_p  = nullptr;
    int d_rowsAfter    = 0;  // the observed table's size after `d_events`
    int d_columnsAfter = 0;

    explicit AlgorithmComponent_TableInfo(kyrma::Allocator *basicAllocator);

    // The table observed for the source: its selection, else the source.
    tukp::Table *observed() const;

    // Folds `event` of the observed table into `d_events`.
    void merge(const tukt::TableEvent &event);
};

class AlgorithmComponent : public AlgorithmHost, public tukp::TableObserver {
  public:
    typedef AlgorithmComponent_TableInfo TableInfo;

    // Hosts `algorithm` for `manager` (null: outputs are never shared),
    // resolving source names through `resolver` and telling `listener`
    // (null allowed) of requests and errors.  Nothing is bound yet.
    AlgorithmComponent(AlgorithmManager                *manager,
                       tukp::NameTableResolver         *resolver,
                       AlgorithmEventListener          *listener,
                       std::shared_ptr<Algorithm>       algorithm,
                       kyrma::Allocator                *basicAllocator = nullptr);

    AlgorithmComponent(const AlgorithmComponent &)            = delete;
    AlgorithmComponent &operator=(const AlgorithmComponent &) = delete;

    // Stops observing whatever is still observed (`detach` does the rest).
    ~AlgorithmComponent() override;

    // Reads the features, binds and, on success, sends every source once.
    // 0, or 64 with `*errorText` set.
    int initialize(std::string *errorText);

    // Adds the bindings the algorithm's dependencies and output columns
    // need (never removes one).  0, or 64 with `*errorText` set; bindings
    // made before a failure stay.
    int rebind(std::string *errorText);

    // The end of the component's life: no listener, nothing observed, the
    // algorithm unbound, the output released.
    void detach();

    // AlgorithmHost
    tukp::Table *getSchemaTable(std::string_view name) override;
    tukp::Table *getReaderTable(std::string_view name) override;
    tukp::Table *getOutputTable() override;
    void         requestCompute() override;
    void         requestRebind() override;
    void         reportError(int code, std::string_view message) override;
    void         beginOutputUpdate() override;
    void         endOutputUpdate() override;

    // TableObserver
    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;
    bool isEventPending() const override { return false; }

    // For the manager's run.
    bool isComputePending() const { return d_computePending.load(); }
    bool isRebindPending() const { return d_rebindPending.load(); }
    void clearComputePending() { d_computePending.store(false); }
    void setRunning(bool running) { d_running.store(running); }

    // Runs the algorithm's `compute`; see "Output updates" above.
    void compute();

    const std::shared_ptr<Algorithm> &algorithm() const { return d_algorithm_sp; }

    // The output table (the whole storage copy for a storage output); null
    // before there is one.
    const std::shared_ptr<tukp::Table> &outputTable() const { return d_output_sp; }

    // The "__OUT_" name of the storage output this component created;
    // empty when it has none of its own.
    const std::pmr::string &outputName() const { return d_outputName; }

    bool isManagingRows() const { return d_managingRows; }
    bool hasDynamicDependencyColumns() const { return d_dynamicDependencyColumns; }

  private:
    typedef std::pair<std::pmr::string, std::shared_ptr<tukp::Table>> Source;
    typedef std::pmr::map<const tukp::Table *, std::shared_ptr<TableInfo>> InfoMap;

    // The first source registered under exactly `name`, or null.
    const Source *findSource(std::string_view name) const;

    // Binding steps.
    int  bindSources(std::string *errorText);
    void bindRowOutput();
    void bindStorageOutput();
    int  observeSources(std::string *errorText);

    // Sends every source as an insert of all its rows in one batch.
    void replaySources();

    // Removes this component from every table it observes.
    void stopObserving();

    // Hands `event` of the one observed table (`*info`, holding nothing)
    // to the algorithm as a batch of its own, as holding it and handing
    // the held change over would; nothing when it holds nothing.
    void handOver(TableInfo *info, const tukt::TableEvent &event);

    // Makes `output` the output table, remembering whether it is a storage
    // output (whose buffer each output update starts and flushes).
    void setOutput(std::shared_ptr<tukp::Table> output);

    // Calls `work` (a call of the algorithm); when it throws, closes the
    // output updates opened since and still open, and rethrows.
    template <class WORK>
    void callAlgorithm(WORK &&work);

    // Closes open output updates until `opened` are left.
    void closeOutputUpdates(int opened);

    kyrma::Allocator                                 *d_allocator_p;
    AlgorithmManager                                 *d_manager_p;
    std::shared_ptr<Algorithm>                        d_algorithm_sp;
    bool                                              d_managingRows;
    bool                                              d_dynamicDependencyColumns;
    std::pmr::vector<Source>                          d_sources;
    InfoMap                                           d_tableInfos;
    InfoMap                                           d_observed;
    std::shared_ptr<tukp::Table>                      d_output_sp;
    BufferStorageTableTransformer                    *d_storageOutput_p;  // `d_output_sp` if one
    std::shared_ptr<tukx::ColumnSelectionTransformer> d_outputSelection_sp;
    std::pmr::string                                  d_outputName;
    tukp::NameTableResolver                          *d_resolver_p;
    std::atomic<AlgorithmEventListener *>             d_listener_p;
    std::atomic<bool>                                 d_computePending;
    std::atomic<bool>                                 d_running;
    std::atomic<bool>                                 d_rebindPending;
    // The output updates begun and not yet ended.
    int                                               d_openOutputUpdates = 0;
};

}  // namespace tuzxa

#endif
