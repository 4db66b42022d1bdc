#ifndef INCLUDED_TUKX_COLUMNSELECTTABLETRANSFORMER
#define INCLUDED_TUKX_COLUMNSELECTTABLETRANSFORMER

// A live view of one base table with the base's rows and a chosen list of
// columns.  Each view column is named by a selection: the name of a base
// column and an optional alias, so a base column may be shown several
// times, renamed, in any order, or not at all.  A selection whose base
// column does not exist (yet) is a missing column: it reads nil, refuses
// checked writes with -2 ("Unable to set cell at (r, c) in this
// ColumnSelectView since this column is mapped to a non-existent column in
// the base table!") and comes to life, reported as an update of the whole
// column, as soon as the base gets a column of that name.  Without
// selections the view shows all base columns as they are.
//
// Base events keep their row parts; with selections the view's columns are
// its selections, so base column changes become cell updates of the view
// columns they re-bind.  Every event the view emits uses triple moves
// (version 0): range-encoded base moves are converted.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::ColumnSelectTableTransformer view(allocator, std::move(base));
//   const tukx::ColumnSelectTableTransformer_Selection pick[] = {{"b", ""}};
//   view.setSelection(pick, 1);

#include <tukx_buffertabletransformer.h>

#include <tukb_nulltable.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <tukt_cellrange.h>
#include <tukt_span.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukx {

// One selection: the base column's name and an alias (empty for none).
struct ColumnSelectTableTransformer_Selection {
    std::pmr::string source;
    std::pmr::string alias;

    ColumnSelectTableTransformer_Selection() = default;
    ColumnSelectTableTransformer_Selection(std::string_view  sourceName,
                                           std::string_view  aliasName,
                                           kyrma::Allocator *basicAllocator =
                                               nullptr);
};

// One view column as resolved against the base.
struct ColumnSelectTableTransformer_Column {
    int              baseColumn = -1;  // not used when missing
    bool             missing    = false;
    tukp::ColumnInfo info;
    bool             aliased = false;

    explicit ColumnSelectTableTransformer_Column(kyrma::Allocator *basicAllocator =
                                                     nullptr);
    ColumnSelectTableTransformer_Column(
        const ColumnSelectTableTransformer_Column &original,
        kyrma::Allocator                          *basicAllocator = nullptr);
    ColumnSelectTableTransformer_Column &
    operator=(const ColumnSelectTableTransformer_Column &) = default;
};

class ColumnSelectTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    typedef ColumnSelectTableTransformer_Selection Selection;
    typedef ColumnSelectTableTransformer_Column    Column;

    // Takes over `base` (null: an empty table, logged) and observes it; all
    // base columns shown.  On `basicAllocator` (null: the default).
    ColumnSelectTableTransformer(kyrma::Allocator              *basicAllocator,
                                 kyrma::ManagedPtr<tukp::Table> base);

    // Stops observing the base and releases it.
    ~ColumnSelectTableTransformer() override;

    tukp::Table *baseTable() const { return d_base.get(); }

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
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Replaces the selection list by the `count` selections at
    // `selections` (a count below 1: all base columns) and emits the change
    // of columns: deletes, moves and inserts of view columns matched by
    // name, and whole-column updates of the columns whose base column
    // changed.  Nothing is emitted when nothing changed.
    virtual void setSelection(const Selection *selections, int count);

    // Passes the base's rows on and turns its column changes into the
    // view's.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // `processEvent` of the base's event of the one cell (`row`, `column`)
    // without that event (`tukpi::TableTransformerPartialImp`), while a
    // selection shows its column at most once; false, nothing done,
    // otherwise (the event then comes).
    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override;

    // The kind a filter below this view knows it by (`tukpi::
    // TableTransformerPartialImp::chainKind`): its take of a cell then
    // calls `takeChainedCell` in line.
    static constexpr std::uint8_t k_CHAIN_KIND = 1;

    // `takeBaseCell` in line: the view above, a buffer, is called the same
    // way when it is one (`emitChainedCell`).
    [[gnu::always_inline]] bool takeChainedCell(int row, int column, const tukpi::CellSource &source)
    {
        // Declined without selections too (no column is then the only one).
        const int shown = soleViewColumn(column);
        if (isInstrumented() || shown == k_SHOWN_AGAIN) {
            return false;
        }
        setPending(false);
        CellUpdateScope processing(this);
        // `emitOneRectangle` of the one cell.
        if (shown == k_NOT_SHOWN) {
            emitChainedEmptyEvent<BufferTableTransformer>();
        }
        else {
            // The view's visit of the one column showing it is one window of
            // the base's cell.
            const tukpi::CellSource passed = source.passedOn(&tableStatistics());
            emitChainedCell<BufferTableTransformer>(row, shown, passed);
        }
        return true;
    }

    // `processEvent` of the base's empty event without it: an empty event
    // (`tukpi::TableTransformerPartialImp`); false, nothing done, while
    // the view is instrumented.
    bool takeEmptyEvent() override;

    // `takeEmptyEvent` in line, as `takeChainedCell`.
    [[gnu::always_inline]] bool takeChainedEmptyEvent()
    {
        if (isInstrumented()) {
            return false;  // the event path opens the instrumentor's scope
        }
        passOnChainedEmptyEvent<BufferTableTransformer>();
        return true;
    }

    // The selections in force (empty: all base columns).
    const std::pmr::vector<Selection> &selections() const
    {
        return d_selections;
    }

    // The counters, with what a filter below keeps of them added first.
    const tukp::TableStatistics *statistics() const override;

    // What a filter below keeps of the counters is added first: the
    // observer may be a view going away.
    void removeObserver(tukp::TableObserver *observer) override;

  private:
    // A filter below takes a cell through this view in its one routine,
    // with this view's hop in line there
    // (`FilterTableTransformer::takeCellThroughChain`).
    friend class FilterTableTransformer;

    struct NameHash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };
    typedef std::pmr::unordered_map<std::pmr::string, int, NameHash,
                                    std::equal_to<>>
        NameIndex;
    typedef std::pmr::vector<Column> Columns;

    bool isInRange(int row, int column) const;

    // Rebuilds `d_columns`, `d_viewColumnsByBase`, `d_soleViewColumns`
    // and the name index.
    void resolveColumns();

    // Matches the columns of `old` with the current ones by name: the old
    // index of each current column (-1 for new) into `*oldIndexes`, and the
    // current columns whose base column changed into `*changed`.  A column
    // that shows a base column in `moved` (old base indexes) is not changed
    // by that alone, unless `oldBaseOf` (the old index of each current
    // base column, -1 for new; null when the base columns did not change)
    // shows that it came from another base column.
    void matchColumns(std::pmr::vector<int>       *oldIndexes,
                      std::pmr::vector<int>       *changed,
                      const Columns               &old,
                      const std::pmr::vector<int> &moved,
                      const std::pmr::vector<int> *oldBaseOf,
                      kyrma::Allocator            *scratch) const;

    // The event of a base event of one cell rectangle and nothing else,
    // when selections are set: the rectangle at each run of the view
    // columns that show its base columns.
    void emitOneRectangle(const tukt::CellRange &cells);

    // What `soleViewColumn` gives for a base column its view does not
    // show, and for one it shows more than once (or any column while no
    // selection is set, or one out of range).
    static constexpr int k_NOT_SHOWN   = -1;
    static constexpr int k_SHOWN_AGAIN = -2;

    // The view column showing base column `column` when it is the only
    // one, else `k_NOT_SHOWN` or `k_SHOWN_AGAIN`: a cell write's one read
    // of what its cells become (one rectangle of the view, or none).
    int soleViewColumn(int column) const
    {
        return unsigned(column) < d_soleViewColumns.size()
                   ? d_soleViewColumns[std::size_t(column)]
                   : k_SHOWN_AGAIN;
    }

    // When `cells` are of one base column shown at most once, each with
    // rows, ascending and apart (as normalising leaves them): appends them
    // in the view column showing it (none when it is not shown), which is
    // what normalising them would give, and returns true; false, nothing
    // appended, otherwise.  `band`: the cells are marked a column band
    // (`tukt::TableEvent::markCellBand`), which needs no pass to tell.
    bool mapColumnBand(std::pmr::vector<tukt::CellRange> *mapped,
                       tukt::Span<tukt::CellRange>        cells,
                       bool                               band) const;

    // For `cells` that `mapColumnBand` takes, the view column they go to
    // (`k_NOT_SHOWN`: none); `k_SHOWN_AGAIN` for any others.  `band` as for `mapColumnBand`.
    int bandViewColumn(tukt::Span<tukt::CellRange> cells, bool band) const;

    // Whether every window has columns and shows base columns at their own
    // indexes: the windows below are then these windows.
    bool showsOwnColumns(tukt::Span<tukp::CellWindow> windows) const;

    // The event of a base event when selections are set.  Returns whether
    // the cell updates appended are a column band (`mapColumnBand` made
    // them, some).
    bool mapSelectedEvent(tukt::TableEventBuilder *builder,
                          const tukt::TableEvent  &event,
                          kyrma::Allocator        *scratch);

    tukb::NullTable                         d_nullBase;
    kyrma::ManagedPtr<tukp::Table>          d_base;
    std::pmr::vector<Selection>             d_selections;
    Columns                                 d_columns;
    // The leading view columns that show the base column of their own
    // index (see `showsOwnColumns`).
    int                                     d_ownColumns = 0;
    std::pmr::vector<std::pmr::vector<int>> d_viewColumnsByBase;
    // `soleViewColumn` of every base column while selections are set (from
    // `d_viewColumnsByBase`), else empty.
    std::pmr::vector<int>                   d_soleViewColumns;
    kemd::Datum                             d_nil;
    NameIndex                               d_columnIndexByName;
    // The filter below that keeps some of the counters, if any.
    HeldCounts                              d_heldCounts;
};

}  // namespace tukx

#endif
