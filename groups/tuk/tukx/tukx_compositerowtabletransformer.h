#ifndef INCLUDED_TUKX_COMPOSITEROWTABLETRANSFORMER
#define INCLUDED_TUKX_COMPOSITEROWTABLETRANSFORMER

// A live table whose rows are the rows of several base tables (segments)
// one after another: segment 0's rows first, then segment 1's, and so on.
// Its column names and types are those of the first segment (the lead);
// its width is the largest column count among the segments, the columns
// past the lead's being padding columns with an empty name.  A cell past
// the columns of its own segment reads as nil and cannot be written.
//
// The view co-owns its segment tables (shared pointers) and observes each
// distinct table once, however many segments it backs.  The events of the
// tables are recorded per segment and merged into one event of the view,
// emitted only when no segment has an announced event still undelivered,
// so that changes several tables announce together arrive as one event.
// With exactly one segment the base event is passed on unchanged.
//
// While it processes a base event the thread's log attribute context
// carries "ObjectId" (the view's address).  Thread safety: one thread at a
// time, the tables'.
//
//   tukx::CompositeRowTableTransformer view(allocator);
//   view.appendSegment(std::move(first));
//   view.appendSegment(std::move(second));

#include <tukpi_tabletransformerpartialimp.h>

#include <tukxi_viewmapping.h>

#include <tukp_columninfo.h>

#include <tukt_tableeventbuilder.h>
#include <tukt_span.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

// One segment: its table, where its rows start in the view, and the
// changes of its table received but not emitted yet (segment coordinates).
class CompositeRowTableTransformer_Segment {
  public:
    // A segment of `table` whose row 0 is view row `rowOffset`; the counts
    // are read from the table.
    CompositeRowTableTransformer_Segment(std::shared_ptr<tukp::Table> table,
                                         int                          rowOffset,
                                         kyrma::Allocator *basicAllocator);

    CompositeRowTableTransformer_Segment(
        const CompositeRowTableTransformer_Segment &) = delete;
    CompositeRowTableTransformer_Segment &
    operator=(const CompositeRowTableTransformer_Segment &) = delete;

    // Records one event of the table.
    void applyEvent(const tukt::TableEvent &event);

    // Points `*event` at the net change recorded since the view last
    // emitted (triple-encoded moves); valid until the segment changes.
    void currentEvent(tukt::TableEvent *event);

    // Whether changes are held that the view has not emitted.
    bool hasChanges() const { return d_mappingActive || !d_builder.isEmpty(); }

    // Forgets the recorded changes (after the view emitted them).
    void clearChanges();

    std::shared_ptr<tukp::Table> d_table;
    bool                         d_pending;
    int                          d_rowOffset;
    tukt::TableEventBuilder      d_builder;
    tukxi::ViewMapping           d_mapping;
    bool                         d_mappingActive;
    int                          d_numColumns;
    int                          d_numRows;
    int                          d_previousNumRows;
    bool                         d_isLead;

  private:
    // Folds the builder into the mapping and empties it.
    void foldBuilder();

    // The counts the view's observers last saw of this segment: the start
    // of the fold, so that the folded change leads from them to now.
    int d_startRows;
    int d_startColumns;
};

class CompositeRowTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    typedef CompositeRowTableTransformer_Segment Segment;
    typedef std::shared_ptr<tukp::Table>         TablePtr;

    // No segments, width 0, header correction on, on `basicAllocator`
    // (null: the default allocator).
    explicit CompositeRowTableTransformer(kyrma::Allocator *basicAllocator =
                                              nullptr);

    // Stops observing every table and releases the segments.
    ~CompositeRowTableTransformer() override;

    // Appends `table` (null: ignored) as the last segment and emits the
    // rows and the columns it adds.
    void appendSegment(kyrma::ManagedPtr<tukp::Table> table);
    void appendSegment(TablePtr table);

    // Removes segment `index` (in [0, numSegments())).
    void removeSegment(int index);

    // Replaces the whole segment list by `tables` (non-null) and emits the
    // difference.
    void setSegments(tukt::Span<TablePtr> tables);

    // Removes every segment.
    void clear();

    // Makes `removeSegment` remove in place, keeping the width and the
    // column names of the next lead; nothing turns it back on.
    void disableHeaderCorrection() { d_headerCorrection = false; }

    int numSegments() const { return int(d_segments.size()); }

    // The table of segment `index`.
    const TablePtr &segmentTable(int index) const
    {
        return d_segments[index]->d_table;
    }

    // Segment `index` itself, for inspection.
    const Segment &segment(int index) const { return *d_segments[index]; }

    // The table protocol.
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    // One call per segment; cells past a segment's columns are reported
    // one by one as nil.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Marks the segments of `table` pending and passes the announcement on.
    void setEventPending(const tukp::Table *table) override;

    // Records the event in the segments of `table` and emits the merged
    // event once no segment is pending.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // Writes the view event of the recorded changes into the empty `*out`.
    void composeEvent(tukt::TableEventBuilder *out);

    // Writes the column part, and the cells under changed column positions,
    // of a view that becomes `width` wide.
    void composeColumnChanges(tukt::TableEventBuilder *out, int width);

  private:
    typedef std::pmr::vector<Segment *> Segments;

    // The segment holding view row `*row`, which becomes the segment row;
    // -1 for a row past the last segment.
    int locate(int *row) const;

    bool isInRange(int row, int column) const;

    void registerTable(const TablePtr &table);
    void releaseTable(const tukp::Table *table);

    Segment *newSegment(TablePtr table, int rowOffset);
    void     destroySegment(Segment *segment);

    // Sets the lead flag on segment 0 only.
    void markLead();

    // Emits what the segments hold but the view has not emitted yet, so
    // that a change of the segment list starts from what observers saw.
    void flushChanges();

    // Recomputes the row offsets from 0 in order.
    void renumberOffsets();

    Segments                                        d_segments;
    tukp::ColumnInfo                                d_paddingColumn;
    int                                             d_numColumns;
    std::pmr::unordered_map<const tukp::Table *, int> d_tableUseCounts;
    bool                                            d_headerCorrection;
};

}  // namespace tukx

#endif
