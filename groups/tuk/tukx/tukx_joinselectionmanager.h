#ifndef INCLUDED_TUKX_JOINSELECTIONMANAGER
#define INCLUDED_TUKX_JOINSELECTIONMANAGER

// The table a join view shows.  The join itself is a relational table
// whose column s holds, for every joined row, a row index into the base
// table of side s (0 left, 1 right; negative: an outer join found no
// partner).  The manager maps that table of indexes onto values: columns
// of the base tables are selected one by one (by name, or all of a table
// with "*"), and cell (r, c) is the selected base column's value in the
// base row the relational table names for row r.  Reads go straight to
// the base tables ("#NOCOLUMN" for a selected name the table lacks, nil for
// a missing partner), writes pass through to them (refused with -2 and -3
// where no base cell exists).
//
// The manager observes the relational table and every base table it reads
// and emits one event per cycle, once every source that announced a change
// has delivered it: column changes of "*" selections, the relational
// table's row changes, and the cell updates of every side computed from
// both kinds of sources.  A joined row's index changes by a cell update of
// the relational table or, without one, by row changes of its base table;
// so a row change of the relational table reads only its new rows'
// indexes, unless a base table changes rows in the same cycle.
//
// Thread safety: the script thread only.
//
//   tukx::JoinSelectionManager manager(std::move(relational), allocator);
//   manager.addColumn(0, "price", "price", std::move(left));
//   manager.addColumn(1, "*", "", std::move(right));

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>
#include <tukp_indexrangeset.h>
#include <tukp_tablevaluevisitor.h>

#include <tukxi_indexmap.h>

#include <tukt_tableeventbuilder.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tukx {

// One selection group: consecutive selected columns of one base table.
struct JoinSelectionManager_Group {
    int                           firstColumn         = 0;
    int                           previousFirstColumn = 0;
    std::shared_ptr<tukp::Table>  table;
    int                           side = 0;
    std::vector<std::string>      names;
    std::vector<std::string>      outputNames;
    std::vector<int>              baseColumns;
    std::vector<int>              changedColumns;
    std::vector<tukp::ColumnInfo> columnInfos;

    bool isStar() const { return !names.empty() && names[0] == "*"; }
};

// What the manager tracks of one base table between two emissions.
struct JoinSelectionManager_BaseInfo {
    std::vector<int>  groups;
    bool              pending = false;
    bool              rowsChanged = false;  // rows came, went or moved
    std::vector<char> updatedColumns;
    tukxi::IndexMap   columnMap;
    tukxi::IndexMap   rowMap;
};

// The row indexes of one side, and its joined rows that changed in the
// current cycle: re-pointed (the index changed) or touched (kept).
struct JoinSelectionManager_SideCache {
    bool                 filled = false;
    tukp::IndexRangeSet  repointedRows;
    tukp::IndexRangeSet  touchedRows;
    std::vector<int>     rowIndexes;
};

// Reads a relational table's side column over joined rows: each joined
// row with a partner extends the run of joined rows over consecutive base
// rows it continues (or starts one), each without a partner goes into the
// set of missing rows.
class JoinSelectionManager_RowIndexTableVisitor : public tukp::TableValueVisitor {
  public:
    struct Run {
        int row;      // first joined row (as visited)
        int baseRow;  // its base row
        int length;
    };

    JoinSelectionManager_RowIndexTableVisitor(std::vector<Run>    *runs,
                                              tukp::IndexRangeSet *missing);

    void visitOwned(int row, int column, const kemd::Datum &value) override;
    void visit(int row, int column, const kemd::Datum &value) override;
    kyrma::Allocator *allocator() const override { return nullptr; }

  private:
    std::vector<Run>    *d_runs_p;
    tukp::IndexRangeSet *d_missing_p;
};

class JoinSelectionManager : public tukpi::TableTransformerPartialImp {
  public:
    using Group     = JoinSelectionManager_Group;
    using BaseInfo  = JoinSelectionManager_BaseInfo;
    using SideCache = JoinSelectionManager_SideCache;

    // Takes the relational table over and observes it.
    JoinSelectionManager(kyrma::ManagedPtr<tukp::Table> rowIndexTable,
                         kyrma::Allocator              *basicAllocator = nullptr);
    ~JoinSelectionManager() override;

    // Selects `columnName` ("*": every column) of `table`, whose row
    // indexes are in column `side` of the relational table, as
    // `outputName`; emits the column insert.
    void addColumn(int                            side,
                   std::string_view               columnName,
                   std::string_view               outputName,
                   kyrma::ManagedPtr<tukp::Table> table);

    // The table named in the error records of refused writes.
    void setReportingTable(const tukp::Table *table) { d_reportingTable_p = table; }

    const tukp::Table &rowIndexTable() const { return *d_rowIndexTable_mp; }

    // Test support: when `plain`, every row change of the relational table
    // reads the indexes of all its rows again instead of those of its new
    // rows only (so that a test can compare the two).
    void setPlainRefresh(bool plain) { d_plainRefresh = plain; }

    // tukp::Table
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_rowIndexTable_mp->numRows(); }
    int  numColumns() const override { return int(d_columnToGroup.size()); }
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

    // tukp::TableObserver
    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    // Where output cell (row, column) lives: its group, base column (-1:
    // unmapped) and base row (negative: no partner).
    struct Mapped {
        const Group *group;
        int          baseColumn;
        int          baseRow;
    };
    Mapped mapCell(int row, int column) const;
    int    sideIndex(int row, int side) const;
    bool   isInRange(int row, int column) const
    {
        return row >= 0 && row < numRows() && column >= 0
               && column < numColumns();
    }

    void recomputeOffsets();
    // Binds the group's names to its table's columns; `oldOf` (for each
    // column its place before the base event being applied, -1 for a new
    // one) shows which named columns turned to another base column.
    void resolveGroup(Group *group, const std::vector<int> *oldOf = nullptr);
    void rebuildNameIndex();
    void applyBaseEvent(BaseInfo *info, const tukt::TableEvent &event);
    void applyRelationalEvent(const tukt::TableEvent &event);
    void emitCycle();
    void resetCycle();
    void addSideUpdates(int side, std::pmr::vector<tukt::CellRange> *out);
    void refreshSide(int side);
    bool baseRowsChanged() const;
    void readIndexes(SideCache *cache, int side, int first, int end);
    void readAllIndexes();
    void readInsertedIndexes(tukt::Span<tukt::IndexRange> inserts);

    kyrma::ManagedPtr<tukp::Table>               d_rowIndexTable_mp;
    bool                                         d_relationalPending;
    bool                                         d_columnsChanged;
    std::vector<Group>                           d_groups;
    std::vector<int>                             d_columnToGroup;
    std::unordered_map<std::string, int>         d_nameIndex;
    int                                          d_nameCounter;
    std::map<const tukp::Table *, BaseInfo>      d_baseTables;
    std::vector<std::unique_ptr<SideCache>>      d_sides;
    tukt::TableEventBuilder                      d_builder;
    bool                                         d_rowsMapped;
    // Joined rows' indexes left unread by a row change of the relational
    // table that came while no base table had changed rows this cycle.
    bool                                         d_indexesUnread;
    bool                                         d_plainRefresh;
    tukxi::IndexMap                              d_rowMap;
    const tukp::Table                           *d_reportingTable_p;
};

}  // namespace tukx

#endif
