#ifndef INCLUDED_MEJPI_TABLEPARTIALIMP
#define INCLUDED_MEJPI_TABLEPARTIALIMP

// The native base of every script table and view of the data layer: one
// underlying native table (`setTable`, usually a transformer the view
// builds) and what scripts need around it:
// - a name (the given one, or "[" type "]" and the guid text), a type word,
//   a guid (bytes 10-15 the node id, sign-extended, most significant
//   first), a model (its node linked to the table's), and counted
//   dependencies on other data-layer objects (the first use links the
//   nodes, the last release unlinks them);
// - script observers ("appendObserver": a function with the kinds of
//   change it wants) and raw observers ("appendObserverRaw": a pending
//   function and an event function, under a token from one process-wide
//   counter starting at 0).  The table observes its underlying table only
//   while it has at least one of either.  An announced event calls every
//   raw pending function; a delivered event goes to the observers (each
//   gets an object with the "columnChanges" / "rowChanges" / "cellChanges"
//   entries it asked for and the event holds, with empty arrays), or, when
//   there are none, to every raw event function as the event's datum
//   (`mejp::TableEventUtil`).  Delivery runs over a snapshot: a callback
//   may add or remove observers or dispose the table; entries removed
//   meanwhile are skipped, and an underlying table released during its own
//   emission is kept until this object goes;
// - the transaction guards (`checkNotInTransaction`), which hand their
//   text to the context's `reportError`;
// - statistics (the allocator's, then the fourteen table counters) and the
//   instrumentor hand-over (facets `mejp::StatisticsClient`,
//   `mejp::Instrumentable`);
// - the common table members scripts call (setValue ... endTransaction),
//   each inside the call-recording frame; `registerScriptMethods` binds
//   them (mejpi_tableadapters.h).
//
// Disposal (`mejpi::ObjectPartialImp`) runs `releaseResources`:
// observers detached, dependencies forgotten, `releaseTable` (views
// override it to drop their own pointers into the table first), error
// transformer and model cleared.  Every member called afterwards fails with
// DISPOSED_OBJECT before it runs.
//
// Requires: `setTable` before the object is handed to scripts.  Thread
// safety: the script thread.
//
//   class FilterView : public mejpi::TablePartialImp {
//       FilterView(...) : TablePartialImp(e, c, model, name, "FilterView", a)
//       { setTable(makeTransformer(...)); initRecording(); }
//   };

#include <mejpi_objectpartialimp.h>

#include <mejgc_table.h>

#include <mejp_instrumentable.h>
#include <mejp_statisticsclient.h>

#include <tukp_tableobserver.h>

#include <kemb_uuid.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class Model;
}
namespace tukp {
class Instrumentor;
class Table;
}
namespace tukpi {
class TableTransformerPartialImp;
}
namespace zukt {
class Blueprint;
class CallContext;
}
namespace zuku {
class Reader;
}

namespace mejpi {

class TablePartialImp : public ObjectPartialImp<TablePartialImp, mejgc::Table>,
                        public mejp::StatisticsClient,
                        public mejp::Instrumentable,
                        public tukp::TableObserver {
  public:
    typedef ObjectPartialImp<TablePartialImp, mejgc::Table> Base;

    static constexpr const char k_OBJECT_TYPE[] = "Table";

    // The kinds of change an observer asked for.
    struct ObserverFlags {
        bool columnChanges = false;
        bool rowChanges    = false;
        bool cellChanges   = false;
    };

    // A table of `context` named `name` (empty: the default name) of the
    // class word `typeName`, in `model` (null: none; its node is linked to
    // the table's).
    TablePartialImp(zukp::Engine     *engine,
                    mejgc::Context   *context,
                    mejgc::Model     *model,
                    std::string_view  name,
                    std::string_view  typeName,
                    kyrma::Allocator *basicAllocator = nullptr);

    ~TablePartialImp() override;

    // Adds the common object and table members to `blueprint`.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // The first table object of `context`'s nodes whose underlying table
    // is `table`, or null.
    static mejgc::Table *findScriptTable(const mejgc::Context *context,
                                         const tukp::Table    *table);

    // The next raw-observer token of the process (from 0).
    static int nextRawObserverToken();

    // ---- set-up by the views

    // Takes `table` as the underlying table (releasing the previous one)
    // and hands it the instrumentor.
    void setTable(kyrma::ManagedPtr<tukp::Table> table);
    void setTable(std::shared_ptr<tukp::Table> table);

    // Counts one use of `object`; the first links its node to this one.
    void addDependency(mejgc::Object *object);

    // Drops one use of `object`; the last unlinks the nodes.  An object
    // that is not a dependency is ignored.
    void removeDependency(mejgc::Object *object);

    // Reports the object message when a table below is in a transaction.
    // Inline up to the test: every script call of a table makes it.
    [[gnu::always_inline]] void checkNotInTransaction() const
    {
        if (isAncestorTransactionActive() && context()) {
            reportObjectTransactionError();
        }
    }

    // Reports the base message when `base` is in a transaction or waits
    // for one.
    void checkNotInTransaction(const mejgc::Table &base) const;

    // ---- mejgc::Table

    std::string_view             typeName() const override { return d_typeName; }
    std::shared_ptr<tukp::Table> table() const override { return d_table; }
    bool isTransactionActive() const override;
    bool isAncestorTransactionActive() const override;

    // ---- zukp::GarbageCollectable

    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- mejp::StatisticsClient

    void getStatistics(kemd::ManagedDatum *result) override;

    // ---- mejp::Instrumentable

    std::string_view setInstrumentor(
                const std::shared_ptr<tukp::Instrumentor> &instrumentor)
                                                                     override;
    void clearInstrumentor() override;

    // ---- tukp::TableObserver

    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;
    bool isEventPending() const override { return d_pending; }

    // ---- ObjectPartialImp

    void releaseResources() override;
    void appendStatistics(kemd::DatumMapOwningKeysBuilder *map) const override;

    // ---- teardown steps (views override `releaseTable`)

    virtual void clearDependencies();
    virtual void detachObservers();
    virtual void releaseTable();

    // ---- common script members

    void setValue(zukt::CallContext *context,
                  int                row,
                  int                column,
                  const kemd::Datum &value);
    void setValueCoerced(zukt::CallContext *context,
                         int                row,
                         int                column,
                         const kemd::Datum &value);
    const kemd::Datum &getValue(kemd::ManagedDatum *result,
                                int                 row,
                                int                 column) const;
    const kemd::Datum &subsetColumns(kemd::ManagedDatum *result,
                                     int                 rowStart,
                                     int                 rowLength,
                                     int                 colStart,
                                     int                 colLength) const;
    const kemd::Datum &columnName(kemd::ManagedDatum *result,
                                  int                 column) const;
    int  columnIndex(std::string_view name) const;
    bool columnExists(std::string_view name) const;
    void appendObserver(kemd::ManagedDatum *result,
                        const zuku::Reader &options,
                        zukp::ScriptObject *observer);
    void removeObserver(kemd::ManagedDatum *result,
                        zukp::ScriptObject *observer);
    int  appendObserverRaw(kemd::ManagedDatum *result,
                           zukp::ScriptObject *pendingFunction,
                           zukp::ScriptObject *eventFunction);
    void removeObserverRaw(kemd::ManagedDatum *result, int token);
    bool hasContentMatch(std::string_view query) const;
    void setErrorTransformerFunction(zukp::ScriptObject *function);
    void finalizeInit(zukp::ScriptObject *object);
    int  numRows() const;
    int  numColumns() const;
    const kemd::Datum &getGuid(kemd::ManagedDatum *result) const;
    const kemd::Datum &getTypeName(kemd::ManagedDatum *result) const;
    const kemd::Datum &getModel(kemd::ManagedDatum *result) const;
    bool getTransactionActive() const;
    void setTransactionActive(bool active);
    void beginTransaction();
    void endTransaction();

    // ---- accessors

    mejgc::Model             *model() const { return d_model_p; }
    const kemb::Uuid         &guid() const { return d_guid; }
    tukp::TableObserver      *observerFacet() const { return d_observerFacet_p; }
    tukpi::TableTransformerPartialImp *transformerFacet() const
    {
        return d_transformerFacet_p;
    }
    zukp::ScriptObject *errorTransformer() const
    {
        return d_errorTransformer_p;
    }
    const std::shared_ptr<tukp::Instrumentor> &instrumentor() const
    {
        return d_instrumentor;
    }
    int  numObservers() const { return int(d_observers.size()); }
    int  numRawObservers() const { return int(d_rawObservers.size()); }
    bool isObservingTable() const { return d_observing; }
    int  dependencyCount(const mejgc::Object *object) const;

  protected:
    // Appends `object`'s script object to `*references` when `object` is
    // not null and has one: how a view that keeps a script object it does
    // not own (an environment factory, say) reports it from its own
    // `getReferences` before calling this class's.
    static void appendScriptObject(std::pmr::vector<zukp::ScriptObject *> *references,
                                   const mejgc::Object                    *object);

    // The worker of "setValue" and "setValueCoerced".
    void setCellValue(zukt::CallContext *context,
                      int                row,
                      int                column,
                      const kemd::Datum &value,
                      bool               coerce);

    // Hands the instrumentor to the underlying table unless it is the
    // null one.
    void applyInstrumentor();

    // Goes back to the null instrumentor (told to the underlying table).
    void resetInstrumentor();

  private:
    // What `checkNotInTransaction` reports.
    void reportObjectTransactionError() const;

    struct ObserverEntry {
        zukp::ScriptObject *function;
        ObserverFlags       flags;
    };
    typedef std::pair<zukp::ScriptObject *, zukp::ScriptObject *> RawEntry;

    // Starts observing the underlying table with the first observer.
    void startObserving();

    // Stops observing when no observer of either kind is left.
    void stopObservingIfUnused();

    // The observer entry of `function`, or null.
    ObserverEntry *findObserver(const zukp::ScriptObject *function);

    // Delivers `event` to one observer; false when it asked for nothing
    // the event holds.
    void notifyObserver(zukp::ScriptObject     *function,
                        const ObserverFlags    &flags,
                        const tukt::TableEvent &event);

    // Releases the underlying table, or keeps it until destruction while
    // it is emitting to this object.
    void dropTable();

    mejgc::Model                            *d_model_p;
    std::shared_ptr<tukp::Table>             d_table;
    tukp::TableObserver                     *d_observerFacet_p;
    tukpi::TableTransformerPartialImp       *d_transformerFacet_p;
    std::pmr::string                         d_typeName;
    std::pmr::vector<ObserverEntry>          d_observers;
    std::pmr::map<int, RawEntry>             d_rawObservers;
    kemb::Uuid                               d_guid;
    std::shared_ptr<tukp::Instrumentor>      d_instrumentor;
    zukp::ScriptObject                      *d_errorTransformer_p;
    std::pmr::map<mejgc::Object *, int>      d_dependedOn;
    bool                                     d_pending;
    bool                                     d_observing;
    int                                      d_delivering;
    std::pmr::vector<std::shared_ptr<tukp::Table>> d_retiredTables;
};

}  // namespace mejpi

#endif
