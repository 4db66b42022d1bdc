#ifndef INCLUDED_TUKX_EVENTBUFFERTABLETRANSFORMER
#define INCLUDED_TUKX_EVENTBUFFERTABLETRANSFORMER

// A view that shows its base exactly (every read goes to the base) and can
// hold back the base's events: between `startBuffering` and `flush` every
// base event is merged into one pending change and nothing is emitted;
// `flush` emits the merged change as one event.  Outside buffering base
// events pass unchanged.  `startBuffering` announces the coming event to
// the observers at once, so they stay pending until `flush`.  A base that
// offers its single-cell writes (a storage view) and whose only observer
// the buffer is hands them over while it buffers, without making an event
// for each (`takeCellUpdate`).
//
// Instrumentation: with the context-instrumentation flag set,
// `startBuffering` and `flush` each run in a scope of their own name;
// with it clear one "buffering" scope spans from `startBuffering` to the
// end of `flush`.
//
// The view owns its base and observes it until destruction (the pending
// change is dropped then).  Thread safety: one thread at a time.
//
//   tukx::EventBufferTableTransformer view(std::move(base));
//   view.startBuffering();
//   ...                      // the base changes
//   view.flush();            // one event for all of it

#include <tukpi_tabletransformerpartialimp.h>

#include <tukxi_viewmapping.h>

#include <tukb_nulltable.h>

#include <kyrma_managedptr.h>

namespace tukx {

class StorageTableTransformer;

class EventBufferTableTransformer final : public tukpi::TableTransformerPartialImp {
  public:
    // Takes over `base` (null: an empty table, logged) and observes it.
    explicit EventBufferTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                         kyrma::Allocator *basicAllocator =
                                             nullptr);
    ~EventBufferTableTransformer() override;

    // Nothing when buffering; otherwise announces the coming event to the
    // observers and starts merging.
    void startBuffering();

    // Nothing when not buffering; otherwise emits the merged change (also
    // an empty one) and passes events again.
    void flush();

    bool isBuffering() const { return d_buffering; }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_base->numRows(); }
    int  numColumns() const override { return d_base->numColumns(); }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // While buffering only raises the pending flag: the observers were
    // told at `startBuffering`.
    void setEventPending(const tukp::Table *table) override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // While buffering and uninstrumented, merges the base's update of the
    // one cell as `processEvent` of its event would (the same counts, the
    // flag cleared) and returns true; false otherwise.  The cells below it
    // in its column are then taken into a run held open (merged in their
    // order when anything else reaches the buffer).
    bool takeCellUpdate(const tukp::Table *table, int row, int column) override;

    // Merges the open run first: whether the buffer takes cells changes.
    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    // The counters, the cells a storage base still holds for the open run
    // counted.
    const tukp::TableStatistics *statistics() const override;

  private:
    // Merges the cells of the open run, if any, and closes it (a storage
    // base first hands over the cells it holds for it).
    void foldCellRun();

    tukb::NullTable                d_nullBase;
    kyrma::ManagedPtr<tukp::Table> d_base;
    // The base when it is a storage view, which may hold cells back for
    // the open run; else null.
    const StorageTableTransformer *d_storageBase_p;
    tukxi::ViewMapping             d_pending;
    bool                           d_buffering;
};

}  // namespace tukx

#endif
