#ifndef INCLUDED_TUKX_JOINMANAGER
#define INCLUDED_TUKX_JOINMANAGER

// Builds and owns the chain behind a join view.  Tables are registered by
// name; at most one equality join joins two of them; then columns are
// selected.  The chain: a row index table over the left table, a
// relational table over it (with, for a join, a simple join column named
// after the right table), and on the first selection a join selection
// manager over the relational table, which becomes the base of the view's
// output slot table.  Without a join the first selection builds the
// relation of the selected table alone.
//
// Results: `addTable` 0, -1 for a name already registered (the given table
// released); `addJoin` 0, -1 after a selection, -2 / -3 for an unknown left
// / right table, -4 for a second join, -5 when the relational table refuses
// the join column (a table joined with itself: the right column would have
// the left column's name), nothing changed; `selectAs` / `select` 0, -1 for
// an unknown table, -2 for a table that is not part of the relation.
//
// Thread safety: the script thread only.
//
//   tukx::JoinManager manager(std::move(output), allocator);
//   manager.addTable("a", std::move(a));
//   manager.addTable("b", std::move(b));
//   manager.addJoin("a", "id", "b", "aid", 1);
//   manager.select("a", "*");
//   manager.selectAs("b", "price", "bPrice");

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <string>

namespace kyrma {
class Allocator;
}
namespace tukp {
class Instrumentor;
class Table;
}

namespace tukx {

class JoinSelectionManager;
class RelationalTableTransformer;
class RowIndexTable;
class SimpleJoinColumn;
class SlotTableTransformer;

class JoinManager {
  public:
    // Owns `outputTable`, the view's output.
    JoinManager(kyrma::ManagedPtr<SlotTableTransformer> outputTable,
                kyrma::Allocator                       *basicAllocator = nullptr);
    JoinManager(const JoinManager &)            = delete;
    JoinManager &operator=(const JoinManager &) = delete;
    virtual ~JoinManager();

    virtual void setInstrumentor(tukp::Instrumentor *instrumentor);

    int addTable(const char *name, kyrma::ManagedPtr<tukp::Table> table);
    // `kind` 0 inner equality, 1 outer equality.
    int addJoin(const char *left,
                const char *leftColumn,
                const char *right,
                const char *rightColumn,
                int         kind);
    int selectAs(const char *table, const char *column, const char *outputName);
    int select(const char *table, const char *column);

    // Test support: the selection manager made by the first selection reads
    // every joined row's indexes on each row change of the relational
    // table (`JoinSelectionManager::setPlainRefresh`).
    void setPlainRefresh(bool plain) { d_plainRefresh = plain; }

    SlotTableTransformer       &outputTable() const { return *d_outputTable; }
    const JoinSelectionManager *selectionManager() const
    {
        return d_selectionManager.get();
    }
    const RelationalTableTransformer *relationalTable() const
    {
        return d_relationalTable.get();
    }

  private:
    void buildRelation(const std::string &left);

    kyrma::Allocator                                   *d_allocator_p;
    std::map<std::string, std::shared_ptr<tukp::Table>> d_tables;
    std::map<std::string, int>                          d_sides;
    std::shared_ptr<SimpleJoinColumn>                   d_joinColumn;
    std::shared_ptr<RelationalTableTransformer>         d_relationalTable;
    std::shared_ptr<JoinSelectionManager>               d_selectionManager;
    kyrma::ManagedPtr<SlotTableTransformer>             d_outputTable;
    RowIndexTable                                      *d_rowIndexTable_p;
    tukp::Instrumentor                                 *d_instrumentor_p;
    bool                                                d_plainRefresh = false;
};

}  // namespace tukx

#endif
