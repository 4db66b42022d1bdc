#ifndef INCLUDED_TUKX_COLUMNCHANGEHISTORYCONDITION
#define INCLUDED_TUKX_COLUMNCHANGEHISTORYCONDITION

// A history condition that watches columns, given by name or by index and
// resolved at `attach` (a name the table lacks waits for a later
// `attach`).  `triggerMode` 0 fires when a watched column was updated, 1
// (the default) only when a watched column's value changed; any other
// mode never fires.  The state datum is not used.
//
// Thread safety: one thread at a time.
//
//   tukx::ColumnChangeHistoryCondition condition;
//   condition.addColumn("price");
//   condition.triggerMode = 0;

#include <tukx_historycondition.h>

#include <tukp_columnid.h>
#include <tukp_indexrangeset.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

class ColumnChangeHistoryCondition : public HistoryCondition {
  public:
    // No columns, mode 1, on `basicAllocator` (null: the default).
    explicit ColumnChangeHistoryCondition(kyrma::Allocator *basicAllocator =
                                              nullptr);
    ~ColumnChangeHistoryCondition() override;

    // Watches the column named `name` (unresolved until `attach`).
    void addColumn(std::string_view name);

    // Watches the column of index `index`.
    void addColumn(int index);

    // Resolves every watched column; returns how many are watched.
    int attach(const tukp::Table &table) override;

    bool isTriggered(kemd::ManagedDatum        *state,
                     const tukp::DataRow       &previous,
                     const tukp::DataRow       &current,
                     const tukp::IndexRangeSet &changed) override;

    // The resolved columns, ascending.
    void appendColumns(std::pmr::vector<int> *columns) const override;

    // 0: fire on an update; 1: fire on a changed value.
    int triggerMode;

  private:
    kyrma::Allocator                *d_allocator_p;
    std::pmr::vector<tukp::ColumnId> d_columns;
    tukp::IndexRangeSet              d_resolved;
};

}  // namespace tukx

#endif
