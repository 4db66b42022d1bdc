#ifndef INCLUDED_MEJX_JOINVIEW
#define INCLUDED_MEJX_JOINVIEW

// The script class "JoinView": a read-only view that joins named tables on
// equal column values and shows a selection of their columns.  It starts
// with no base: "addTable" registers tables by name, "addJoin" declares at
// most one equality join, "select" / "selectAs" pick the output columns.
// The relational work is the `tukx::JoinManager`'s; the view's underlying
// table is a `JoinSlotTableTransformer` whose base the manager replaces by
// the joined result on the first selection (until then an empty table).
// The shared handle through which the view holds the slot also owns the
// manager, so dropping the table destroys the manager, which empties the
// slot.
//
// Refusals (the manager's state unchanged): "The given name is not
// unique.", "'<type>' is not a valid join type." (only "INNER_EQUALITY" 0
// and "OUTER_EQUALITY" 1, case-sensitive, the manager not asked), "Error:
// join is already selected.", "Error: left table is unknown.", "Error:
// right table is unknown.", "Error: multiple joins are not supported.",
// "Error: a table cannot be joined with itself." (the relational view
// refuses the join column of a self-join), "Error '<code>' while
// adding join.", "Error: the specified table is unknown.", "Error: the
// specified table has not yet been joined.", "Error '<code>' while
// executing select.".
//
// Release makes the slot forget its observers silently, then releases.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <tukx_slottabletransformer.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class JoinManager;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

// A slot whose observers can be dropped at once without telling them;
// from then on removing an observer does nothing.
class JoinSlotTableTransformer : public tukx::SlotTableTransformer {
  public:
    JoinSlotTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                             kyrma::Allocator *basicAllocator = nullptr);
    ~JoinSlotTableTransformer() override;

    void appendObserver(tukp::TableObserver *observer) override;
    void removeObserver(tukp::TableObserver *observer) override;

    // Unlinks every observer without notifying it and sets the flag.
    void dropObservers();

    bool observersDropped() const { return d_observersDropped; }

  private:
    // The observers in list order, so that they can be unlinked at once.
    std::pmr::vector<tukp::TableObserver *> d_observers;
    bool                                    d_observersDropped;
};

class JoinView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "JoinView";

    // No tables, no join, no selection: no rows and no columns.
    JoinView(zukp::Engine     *engine,
             mejgc::Context   *context,
             mejgc::Model     *model,
             std::string_view  name,
             kyrma::Allocator *basicAllocator = nullptr);
    ~JoinView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    void addTable(kemd::ManagedDatum *result,
                  std::string_view    name,
                  const kemd::Datum  &table);
    void addJoin(kemd::ManagedDatum *result,
                 std::string_view    leftTable,
                 std::string_view    leftColumn,
                 std::string_view    rightTable,
                 std::string_view    rightColumn,
                 std::string_view    joinType);
    void selectAs(kemd::ManagedDatum *result,
                  std::string_view    table,
                  std::string_view    column,
                  std::string_view    columnName);
    void select(kemd::ManagedDatum *result,
                std::string_view    table,
                std::string_view    column);

    // Drops the slot's observers, forgets the manager, then releases.
    void releaseTable() override;

    tukx::JoinManager *manager() const { return d_manager_p; }

  private:
    void doSelect(kemd::ManagedDatum *result,
                  std::string_view    table,
                  std::string_view    column,
                  std::string_view    outputName);

    tukx::JoinManager *d_manager_p;
};

}  // namespace mejx

#endif
