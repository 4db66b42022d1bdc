#ifndef INCLUDED_TUKX_RELATIONALTABLETRANSFORMER
#define INCLUDED_TUKX_RELATIONALTABLETRANSFORMER

// A live view that extends a base table with relational columns.  Each
// relational column has a server (`tukx::RelationalServer`) that evaluates
// a row to a result table; a row whose result has several entries shows as
// one output row per entry, nested over the relational columns in column
// order (the first outermost), a row whose result is empty is hidden, a
// row with one entry stays one row.  Results are shared: every output row
// showing an entry of a result refers to one evaluation result, owned by
// the row whose evaluation produced it, and given back to the server when
// that row goes.  A column with a fixed result count on which no other
// column depends is evaluated only when one of its cells is read.
//
// The view has two kinds of input, the base's events and the servers'
// notifications (the `tukx::RelationalServerObserver` facet).  It waits
// until every source that announced a pending change has delivered it,
// composing the base events that arrive meanwhile and collecting the
// results that changed, and then runs one update pass that emits one event
// (always, also an empty one).  Base events of either moves encoding are
// read.  The pass re-expands the blocks of the base rows that an update
// touched (a cell a server reads, a changed result, a column change) and
// then matches the block's new rows to its former ones: a row keeps its
// place when it shows the same entry of the same result table (followed
// through the table's row changes), or when it is the first row of a
// result that was evaluated again; the other rows go out as deleted and
// inserted, and matched rows report only the cells that may have changed.
// So an entry added to a result is one inserted row, an entry removed one
// deleted row, and an evaluation that finds the same result changes no
// row.  A pass that deletes, moves and inserts no base row and changes
// no column looks only at the blocks it touches, so that its cost follows
// the change: the layout of the blocks between them is left as it is, or
// copied and shifted when a touched block gains or loses rows.
//
// Cells read "#NORES" when no result was made and "#BADVAL" for a position
// beyond the result table's entries (a fixed count larger than the actual
// result).  Writes are refused (counted, no effect; the checked write
// returns -1).  The view owns its base and the servers of its columns.
//
// Thread safety: the script thread only (the column pool locks only while
// it grows).
//
//   tukx::RelationalTableTransformer view(true, allocator, std::move(base));
//   view.addColumn("match", true, std::move(server));

#include <tukx_relationalserverobserver.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <tukxi_viewmapping.h>

#include <kemcc_objectpool.h>
#include <kemma_pool.h>
#include <kyrma_managedptr.h>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tukt {
class TableEventBuilder;
}

namespace tukx {

class RelationResultTable;
class RelationalServer;
class RelationalRowTable;
class RelationalTableTransformer_EvaluationResult;
class RelationalTableTransformer_Row;

// A relational column: its server (owned), the server's fixed result count
// read once at insertion (-1: each result's own count), its relational
// index and whether it is an output column.
class RelationalTableTransformer_Column {
  public:
    std::string                         name;
    kyrma::ManagedPtr<RelationalServer> server;
    int                                 fixedCount = -1;
    int                                 index      = 0;
    bool                                visible    = false;
};

// One cell of a row in a relational column: the evaluation result shown
// (null: not evaluated) and the entry of it this row shows.
struct RelationalTableTransformer_Cell {
    RelationalTableTransformer_EvaluationResult *result   = nullptr;
    int                                          position = 0;
};

// One evaluation of a column for its owner row (`rows[0]`), shared by the
// rows that show its other entries (`rows[p]` shows entry p).  The results
// showing one table are linked in a list (`previousUser`, `nextUser`), so
// that a result joins and leaves its table's users with no allocation.
class RelationalTableTransformer_EvaluationResult {
  public:
    const RelationResultTable                  *table    = nullptr;
    int                                         selector = 0;
    void                                       *handle   = nullptr;
    RelationalTableTransformer_Column          *column   = nullptr;
    absl::InlinedVector<RelationalTableTransformer_Row *, 1> rows;
    RelationalTableTransformer_EvaluationResult *previousUser = nullptr;
    RelationalTableTransformer_EvaluationResult *nextUser     = nullptr;
    bool reevaluated = true;  // the last evaluation changed table or handle
};

// A row of the view, hidden or not: its cells per relational column, its
// base row, the row it was expanded from (null for the first row of a base
// row's block) and the column at which that happened (-1 for none).
// Most views have one relational column, whose cell lives in the row.
class RelationalTableTransformer_Row {
  public:
    absl::InlinedVector<RelationalTableTransformer_Cell, 1> cells;
    int                                          baseRow = 0;
    RelationalTableTransformer_Row              *parent  = nullptr;
    bool                                         hidden  = false;
    int                                          level   = -1;
    int oldOutput = -1;   // output row before the running pass, -1 none
    // The relational columns this row may show changed after pass
    // `changedPass`: `changedCount` entries of the view's store from
    // `changedStart` (stale for any other pass).
    unsigned changedPass  = 0;
    int      changedStart = 0;
    int      changedCount = 0;
};

class RelationalTableTransformer : public tukpi::TableTransformerPartialImp,
                                   public RelationalServerObserver {
  public:
    using Row              = RelationalTableTransformer_Row;
    using Column           = RelationalTableTransformer_Column;
    using EvaluationResult = RelationalTableTransformer_EvaluationResult;
    using Cell             = RelationalTableTransformer_Cell;

    // Takes over `base` (null: an empty table, logged), observes it and
    // shows its rows; base columns are output columns when
    // `showBaseColumns`.  Emits nothing.
    RelationalTableTransformer(bool                           showBaseColumns,
                               kyrma::Allocator              *basicAllocator,
                               kyrma::ManagedPtr<tukp::Table> base);
    ~RelationalTableTransformer() override;

    // `insertColumn` at the end.
    int addColumn(std::string_view                    name,
                  bool                                visible,
                  kyrma::ManagedPtr<RelationalServer> server);

    // Inserts a relational column before relational column `index`,
    // evaluates it for every row and emits one event; 0.  -1, nothing
    // changed and `server` destroyed, when `index` is outside [0, number of
    // relational columns] or a column (base or relational) has `name`.
    int insertColumn(int                                 index,
                     std::string_view                    name,
                     bool                                visible,
                     kyrma::ManagedPtr<RelationalServer> server);

    int numRelationalColumns() const { return int(d_relationalColumns.size()); }
    int numBaseColumns() const { return d_numBaseColumns; }
    const tukp::Table &baseTable() const { return *d_base; }

    // tukp::Table
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return int(d_visibleRows.size()); }
    int  numColumns() const override { return int(d_outputColumns.size()); }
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

    // tukp::TableObserver
    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // tukx::RelationalServerObserver
    void resultsChanged(tukt::Span<RelationResultChange> changes) override;
    void resultsPending(tukt::Span<const RelationResultTable *> tables) override;
    void serverPending(const RelationalServer *server, bool pending) override;

    // Whether a base event or a server change is awaited.
    bool isSomethingPending() const
    {
        return d_basePending || !d_pendingTables.empty()
               || !d_pendingColumns.empty();
    }

    // For the one-row table: the cell of `row` in all-column `column`.
    const kemd::Datum *allColumnValue(kemd::ManagedDatum *buffer,
                                      const Row          *row,
                                      int                 column) const;
    int numAllColumns() const { return int(d_columnInfos.size()); }
    const tukp::ColumnInfo &allColumnInfo(int column) const
    {
        return d_columnInfos[column];
    }
    int allColumnIndex(std::string_view name) const;

    // Test support: "" when rows, results, owners and reference sets agree,
    // else what does not.
    std::string checkInvariants() const;
    // The number of evaluation results alive.
    int numEvaluationResults() const { return d_liveResults; }
    // Test support: passes that move no row and change no column of the
    // base look only at the blocks they touch, unless `plain`, which makes
    // them go over the whole view as the other passes do (so that a test
    // can compare the two).
    void setPlainPasses(bool plain) { d_plainPasses = plain; }

  private:
    struct Block {
        absl::InlinedVector<Row *, 1> rows;  // rows[0]: the base row's first
        bool               dirty  = false;
        bool               isNew  = false;
        std::vector<std::pair<int, int>> baseUpdates;  // column ranges
    };

    // One change record of a result table, copied.
    struct ResultRecord {
        std::vector<tukt::IndexRange> rowDeletes;
        std::vector<tukt::IndexMove>  rowMoves;
        std::vector<tukt::IndexRange> rowInserts;
        std::vector<tukt::CellRange>  cellUpdates;
    };
    struct ChangedTable {
        std::vector<ResultRecord> records;  // in arrival order

        // Whether a record deletes, moves or inserts entries.
        bool isStructural() const;

        // Whether a record updates a cell of column `column`.
        bool updatesColumn(int column) const;
    };
    // Where the entries of a changed result table went in this pass: the
    // new position of each former entry (-1: deleted) and, per current
    // entry, the column ranges updated in it.
    struct EntryMap {
        std::vector<int>                                  newOfOld;
        std::vector<std::vector<std::pair<int, int>>>     updatedColumns;
    };
    // A former row of a block being rebuilt: per relational column the
    // result it showed, that result's table then and the entry position.
    struct FormerCell {
        const EvaluationResult    *result   = nullptr;
        const RelationResultTable *table    = nullptr;
        int                        position = 0;
    };
    // The former rows of a block being rebuilt: row i's cells are
    // `cells[i * columns ..]`, its output row `outputs[i]`.
    struct FormerRows {
        std::pmr::vector<FormerCell> cells;
        std::pmr::vector<int>        outputs;
        int                          columns = 0;

        explicit FormerRows(std::pmr::memory_resource *memory)
        : cells(memory)
        , outputs(memory)
        {
        }
        const FormerCell &cell(int row, int column) const
        {
            return cells[std::size_t(row) * std::size_t(columns)
                         + std::size_t(column)];
        }
    };
    // A visible row of a rebuilt block and the output row the match found
    // for it (-1: inserted).
    struct RebuiltRow {
        Row *row;
        int  oldOutput = -1;
    };
    using Deferred = std::pmr::vector<EvaluationResult *>;
    using Group    = std::pmr::vector<int>;

    Row              *newRow(int baseRow, Row *parent, int level);
    EvaluationResult *newResult(Row *owner, Column *column);
    void releaseResult(EvaluationResult *result);
    void releaseRow(Row *row);
    void dropTableUser(EvaluationResult *result);
    // Takes `result` off the users of `table`; a pending table left
    // without users is no longer awaited (`d_pendingEnded` when that ends
    // the wait).
    void removeTableUser(const RelationResultTable *table,
                         EvaluationResult          *result) const;
    bool evaluate(EvaluationResult *result) const;
    int  multiplicity(const Cell &cell) const;
    bool isLazy(const Column &column) const;
    void expand(Row *row, int column, std::pmr::vector<Row *> *created);
    void rebuildBlock(Block *block, Deferred *deferred);
    void detachRow(Row *row, Deferred *deferred);
    void addTableUser(const RelationResultTable *table,
                      EvaluationResult          *result) const;
    void buildEntryMap(const RelationResultTable *table,
                       const ChangedTable        &change);
    bool sameResult(const FormerCell &former, const EvaluationResult *now) const;
    int  entryAfterPass(const RelationResultTable *table, int position) const;
    bool entryUpdated(const RelationResultTable *table,
                      int                        position,
                      int                        selector) const;
    void matchRows(const FormerRows      &former,
                   std::vector<RebuiltRow> *rebuilt,
                   const Group           &formerGroup,
                   const Group           &rebuiltGroup,
                   int                    column,
                   std::vector<int>      *changed);
    // Starts a pass's record of changed columns.
    void beginChangedColumns();
    void noteChangedColumns(Row *row, const std::vector<int> &columns);
    void rebuildAndMatch(Block *block, std::vector<RebuiltRow> *rebuilt);
    void rebuildCatalogue();
    void snapshotOutputs();
    void rebuildVisibility();
    void markPendingOnce();
    void storeBaseEvent(const tukt::TableEvent &event);
    void storeChanges(tukt::Span<RelationResultChange> changes);
    void runUpdatePass(const tukt::TableEvent *direct);
    void applyBaseEvent(const tukt::TableEvent &event);
    void markChangedTables();
    // `expectedChanged`: how many rows may show changed cells (a size hint).
    void finishPass(const tukt::TableEvent *columnPart,
                    std::size_t             expectedChanged = 0);
    void finishCellPass();
    void emitPass(const tukt::TableEvent *columnPart);
    void emitCellPass();
    void emitShiftedPass();
    void emitAndResume(tukt::TableEventBuilder *builder,
                       kyrma::Allocator        *scratch);
    void numberRowsFromLayout(int block);
    bool keepsPlaces(int block, const std::vector<RebuiltRow> &rebuilt) const;
    std::vector<int> relationalOutputs() const;
    void addCellUpdates(int                      output,
                        const Row               *row,
                        const std::vector<int>  &outputOf,
                        tukt::TableEventBuilder *builder) const;
    bool updateCellsOnly(const tukt::TableEvent &event);

    // Rows and results, one or more of each per base row, come from pools
    // of this thread alone (built on taking, destroyed on giving back).
    kemma::Pool                         d_rowPool;
    kemcc::ObjectPool<Column>           d_columnPool;
    kemma::Pool                         d_resultPool;
    kyrma::ManagedPtr<tukp::Table>      d_base;
    std::vector<Block>                  d_blocks;  // per base row
    std::vector<tukp::ColumnInfo>       d_columnInfos;
    std::vector<Column *>               d_relationalColumns;
    int                                 d_numBaseColumns;
    std::unordered_map<std::string, int> d_allColumnIndex;
    std::unordered_map<std::string, int> d_outputColumnIndex;
    std::vector<Row *>                  d_visibleRows;
    std::vector<int>                    d_blockOutputStart;  // per block, + end
    std::vector<int>                    d_touchedBlocks;  // flagged this pass
    bool                                d_plainPasses = false;
    std::vector<int>                    d_outputColumns;
    bool                                d_showBaseColumns;
    // Per table shown, the first of the results showing it.
    mutable absl::btree_map<const RelationResultTable *,
                            EvaluationResult *> d_tableUsers;
    unsigned                            d_pass = 0;  // stamps changed columns
    std::vector<int>                    d_changedStore;
    std::vector<int>                    d_matchColumns;  // matchRows' path
    std::vector<std::set<int>>          d_dependents;
    mutable int                         d_liveResults;
    int                                 d_oldVisible;  // at the pass start

    // The pending protocol and the collector.
    bool                                d_basePending;
    // Mutable with `d_tableUsers`: evaluation (also a read's) updates both.
    mutable std::set<const RelationResultTable *> d_pendingTables;
    mutable bool                        d_pendingEnded;  // by a release
    std::vector<int>                    d_pendingColumns;
    bool                                d_hasStoredEvent;
    tukxi::ViewMapping                  d_storedEvent;
    std::unordered_map<const RelationResultTable *, ChangedTable> d_changed;
    std::unordered_map<const RelationResultTable *, EntryMap>     d_entryMaps;
};

}  // namespace tukx

#endif
