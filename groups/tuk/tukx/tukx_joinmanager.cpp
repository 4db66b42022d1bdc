/*
 * Builds a chain of tables in steps and makes its last link the base of the output table. Tables
 * are first registered by name; a join, or else the first selection, puts a row index table and a
 * relational table over the left table, and the first selection adds a selection manager on top. A
 * set `d_selectionManager` closes the phase in which a join is accepted, so `addTable` comes
 * first, then `addJoin`, then selections. `d_sides` gives the relational column that holds a
 * table's row indexes: 0 for the left, 1 for the right.
 */
#include <tukx_joinmanager.h>

#include <tukx_joinselectionmanager.h>
#include <tukx_relationaltabletransformer.h>
#include <tukx_rowindextable.h>
#include <tukx_simplejoincolumn.h>
#include <tukx_slottabletransformer.h>

#include <tukb_nulltable.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace tukx {
namespace {

// The empty table the output reads once the chain is gone.
tukp::Table *sharedNullTable()
{
    static tukb::NullTable table;
    return &table;
}

}  // namespace

JoinManager::JoinManager(kyrma::ManagedPtr<SlotTableTransformer> outputTable,
                         kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_outputTable(std::move(outputTable))
, d_rowIndexTable_p(nullptr)
, d_instrumentor_p(nullptr)
{
}

// Takes the chain down from the output towards the base tables. The selection manager removes
// itself as an observer in its own destructor, so it goes before the tables it watches.
JoinManager::~JoinManager()
{
    if (d_outputTable) {
        // The output must not read the selection manager while it goes.
        d_outputTable->setBaseTable(
            kyrma::ManagedPtr<tukp::Table>(sharedNullTable(), nullptr,
                                           nullptr));
        d_outputTable.reset();
    }
    d_selectionManager.reset();
    d_relationalTable.reset();
    d_joinColumn.reset();
    d_sides.clear();
    d_tables.clear();
}

void JoinManager::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    // Kept even when no chain exists yet: `buildRelation` and `selectAs` hand it to the links they
    // make later.
    d_instrumentor_p = instrumentor;
    if (d_outputTable) {
        d_outputTable->setInstrumentor(instrumentor);
    }
    if (d_selectionManager) {
        d_selectionManager->setInstrumentor(instrumentor);
    }
    if (d_relationalTable) {
        d_relationalTable->setInstrumentor(instrumentor);
    }
}

int JoinManager::addTable(const char *name, kyrma::ManagedPtr<tukp::Table> table)
{
    // A new name gets an empty entry here, so a null entry means the name is still free.
    std::shared_ptr<tukp::Table> &entry = d_tables[name];
    if (entry) {
        table.reset();
        return -1;
    }
    entry = kyrma::SharedPtrUtil::toShared(std::move(table), d_allocator_p);
    return 0;
}

void JoinManager::buildRelation(const std::string &left)
{
    const std::shared_ptr<tukp::Table> &table = d_tables[left];
    auto rows = kyrma::ManagedPtrUtil::make<RowIndexTable>(
        d_allocator_p, left,
        kyrma::SharedPtrUtil::toManaged(table, d_allocator_p), d_allocator_p);
    // Read before the move below gives the table away. The pointer holds just as long as
    // `d_relationalTable` lives, so `addJoin` clears it when it drops that table.
    d_rowIndexTable_p = rows.get();
    d_relationalTable = std::make_shared<RelationalTableTransformer>(
        true, d_allocator_p, kyrma::ManagedPtr<tukp::Table>(std::move(rows)));
    if (d_instrumentor_p) {
        d_relationalTable->setInstrumentor(d_instrumentor_p);
    }
    d_sides[left] = 0;
}

int JoinManager::addJoin(const char *left,
                         const char *leftColumn,
                         const char *right,
                         const char *rightColumn,
                         int         kind)
{
    if (d_selectionManager) {
        return -1;
    }
    auto leftTable  = d_tables.find(left);
    auto rightTable = d_tables.find(right);
    if (leftTable == d_tables.end() || !leftTable->second) {
        return -2;
    }
    if (rightTable == d_tables.end() || !rightTable->second) {
        return -3;
    }
    if (d_joinColumn) {
        return -4;
    }
    // Nothing is built before the checks above have passed, so results -1 to -4 leave the chain as
    // it was.
    buildRelation(leftTable->first);
    d_joinColumn = std::make_shared<SimpleJoinColumn>(
        kyrma::SharedPtrUtil::toManaged(rightTable->second, d_allocator_p),
        static_cast<RelationalServerObserver *>(d_relationalTable.get()),
        d_allocator_p);
    d_joinColumn->addJoinCondition(
        0, leftColumn, rightColumn, kind,
        kyrma::SharedPtrUtil::toManaged(leftTable->second, d_allocator_p));
    const int added = d_relationalTable->addColumn(
        rightTable->first, true,
        kyrma::SharedPtrUtil::toManaged(
            std::shared_ptr<RelationalServer>(d_joinColumn), d_allocator_p));
    if (added != 0) {
        // Refused (the right name is the left column's): undo all of it.
        d_relationalTable.reset();
        d_joinColumn.reset();
        d_rowIndexTable_p = nullptr;
        d_sides.clear();
        return -5;
    }
    d_sides[rightTable->first] = 1;
    return 0;
}

int JoinManager::selectAs(const char *table,
                          const char *column,
                          const char *outputName)
{
    auto found = d_tables.find(table);
    if (found == d_tables.end() || !found->second) {
        return -1;
    }
    // With "a" and "b" registered and no join, selecting from "a" gives the sides {a: 0}; a later
    // selection from "b" then finds no side and returns -2.
    if (!d_relationalTable) {
        buildRelation(found->first);
    }
    auto side = d_sides.find(found->first);
    if (side == d_sides.end()) {
        return -2;
    }
    if (!d_selectionManager) {
        d_selectionManager = std::make_shared<JoinSelectionManager>(
            kyrma::SharedPtrUtil::toManaged(
                std::shared_ptr<tukp::Table>(d_relationalTable), d_allocator_p),
            d_allocator_p);
        if (d_instrumentor_p) {
            d_selectionManager->setInstrumentor(d_instrumentor_p);
        }
        d_selectionManager->setReportingTable(d_outputTable.get());
        // Passed on at this one point, so `setPlainRefresh` has an effect only before the first
        // selection.
        d_selectionManager->setPlainRefresh(d_plainRefresh);
        // The output is attached while the selection still has no columns; `addColumn` below then
        // announces the first ones as a column insert.
        d_outputTable->setBaseTable(kyrma::SharedPtrUtil::toManaged(
            std::shared_ptr<tukp::Table>(d_selectionManager), d_allocator_p));
    }
    d_selectionManager->addColumn(
        side->second, column, outputName,
        kyrma::SharedPtrUtil::toManaged(found->second, d_allocator_p));
    return 0;
}

int JoinManager::select(const char *table, const char *column)
{
    return selectAs(table, column, column);
}

}  // namespace tukx
