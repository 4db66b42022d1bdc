#ifndef INCLUDED_TUZX_EXPRESSIONHISTORYSNAPSHOTROW
#define INCLUDED_TUZX_EXPRESSIONHISTORYSNAPSHOTROW

// The snapshot row of a row history view whose chosen columns are computed
// by expression-language expressions over the current row; every other
// column is copied from the current row (default row type 0) or from the
// previous row (1).  Expressions may read "__snapshotRowNum", the number of
// snapshots already taken for the row.
//
// Expressions are given per column name; the first one added for a column
// supplies its value, and one whose column the table lacks, or whose text
// holds a NUL byte (logged), is skipped (that column reads from the
// default row).  Adding an expression only
// marks the row: it is rebuilt (a new record expression set compiled
// against the table's columns) when the table is attached and before the
// next snapshot is read.
//
// Thread safety: one thread, the view's.
//
//   tuzx::ExpressionHistorySnapshotRow row(id, allocator, std::move(env));
//   row.addSnapshotExpression("delta", "price - __snapshotRowNum");
//   view.setSnapshotRow(std::move(managedRow));

#include <tukx_historysnapshotrow.h>

#include <tuzr_recordexpressionset.h>

#include <tukp_columnid.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace tuzz {
class LumoEnvironment;
}

namespace tuzx {

class ExpressionHistorySnapshotRow : public tukx::HistorySnapshotRow {
  public:
    typedef tuzr::RecordExpressionSet::Handle Handle;

    // One expression for one column.  Copies refer to the same handle.
    struct SnapshotExpression {
        typedef std::pmr::polymorphic_allocator<char> allocator_type;

        tukp::ColumnId   column;   // by name, resolved at every rebuild
        std::pmr::string text;
        Handle          *handle = nullptr;   // owned by the set

        explicit SnapshotExpression(const allocator_type &allocator = {});
        SnapshotExpression(const SnapshotExpression &original,
                           const allocator_type     &allocator = {});
        SnapshotExpression &operator=(const SnapshotExpression &) = default;
    };

    // Idle until a table is attached; default row type 0.
    ExpressionHistorySnapshotRow(int                                     namespaceId,
                                 kyrma::Allocator                       *basicAllocator,
                                 kyrma::ManagedPtr<tuzz::LumoEnvironment> environment);
    ExpressionHistorySnapshotRow(const ExpressionHistorySnapshotRow &) = delete;
    ExpressionHistorySnapshotRow &operator=(const ExpressionHistorySnapshotRow &) =
                                                                          delete;
    ~ExpressionHistorySnapshotRow() override;

    // Appends an expression for the column named `column`; the row is
    // rebuilt before the next snapshot is read.
    void addSnapshotExpression(std::string_view column, std::string_view text);

    // Drops every expression and the set; no rebuild is pending after.
    void clearSnapshotExpressions();

    // 0: columns without an expression read the current row; 1: the
    // previous row.  The caller rejects other values.
    void setDefaultRowType(int type) { d_defaultRowType = type; }
    int  defaultRowType() const { return d_defaultRowType; }

    // ---- tukx::HistorySnapshotRow

    // Keeps `table` (its column names are the expressions' names) and
    // rebuilds.
    void attach(const tukp::Table &table) override;

    // Keeps the rows (borrowed until the next call) and the count; then
    // rebuilds when expressions were added since the last rebuild.
    void evaluate(const tukp::DataRow &current,
                  const tukp::DataRow &previous,
                  const tukp::Table   &history,
                  double               snapshotCount) override;

    // ---- tukp::DataRow

    // The expression's value over the current row for a column that has
    // one; otherwise the default row's value.  Before the first
    // `evaluate`, nil.
    const kemd::Datum *value(kemd::ManagedDatum *buffer, int column) const override;

    // The current row's column count, 0 before the first `evaluate`.
    int numColumns() const override;

    const std::pmr::vector<SnapshotExpression> &snapshotExpressions() const
    {
        return d_snapshotExpressions;
    }
    bool isRebuildPending() const { return d_rebuildPending; }

  private:
    // A new set over the table with a handle per resolved column.
    void rebuild();

    kyrma::Allocator                          *d_allocator_p;
    std::shared_ptr<tuzz::LumoEnvironment>     d_environment_sp;
    int                                        d_namespaceId;
    std::shared_ptr<tuzr::RecordExpressionSet> d_recordSet_sp;
    const tukp::Table                         *d_table_p;
    std::pmr::vector<SnapshotExpression>       d_snapshotExpressions;
    std::pmr::map<int, Handle *>               d_columnHandles;
    bool                                       d_rebuildPending;
    const tukp::DataRow                       *d_currentRow_p;
    const tukp::DataRow                       *d_previousRow_p;
    const tukp::Table                         *d_segment_p;
    kemd::Datum                                d_snapshotNumber;
    int                                        d_defaultRowType;
};

}  // namespace tuzx

#endif
