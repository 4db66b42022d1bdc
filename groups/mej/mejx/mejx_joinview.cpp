/*
 * Lets scripts assemble a join step by step: addTable() gives a base a name, addJoin() relates two
 * named tables, and select() or selectAs() picks output columns. Each step is passed to a join
 * manager, whose output slot is the table this view shows; the slot starts on an empty table. The
 * view holds the manager only through the shared handle to that slot, and d_manager_p is a
 * borrowed shortcut. Refusals come back as error text on `result`. After releaseTable() the
 * shortcut is null and the steps no longer reach a manager.
 */
#include <mejx_joinview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_joinmanager.h>

#include <tukb_nulltable.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <memory>
#include <string>

namespace mejx {
namespace {

typedef mejpi::TableAdapters Adapters;

// The empty table every join slot starts on: one per process, lent.
tukp::Table *sharedNullTable()
{
    // Built on the first call and then shared by the join views of the process, so no view may
    // destroy it.
    static tukb::NullTable s_table;
    return &s_table;
}

void writeText(mejpi::CallFrame *frame, const char *name, std::string_view value)
{
    // Does nothing when the call's arguments are not recorded, so callers need no test of their
    // own.
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeString(name, value);
    }
}

// The refusal text of a non-zero result of the manager's add-join.
std::string joinError(int code)
{
    // Codes without a text of their own are shown as numbers: -9 gives "Error '-9' while adding
    // join."
    switch (code) {
      case -1: return "Error: join is already selected.";
      case -2: return "Error: left table is unknown.";
      case -3: return "Error: right table is unknown.";
      case -4: return "Error: multiple joins are not supported.";
      case -5: return "Error: a table cannot be joined with itself.";
    }
    return "Error '" + std::to_string(code) + "' while adding join.";
}

std::string selectError(int code)
{
    // The same numbers mean something else here than in joinError(): -2 is a table not yet joined,
    // not an unknown left table.
    switch (code) {
      case -1: return "Error: the specified table is unknown.";
      case -2: return "Error: the specified table has not yet been joined.";
    }
    return "Error '" + std::to_string(code) + "' while executing select.";
}

}  // namespace

// ---------------------------------------------------------------------------
//                          JoinSlotTableTransformer
// ---------------------------------------------------------------------------

JoinSlotTableTransformer::JoinSlotTableTransformer(
                                       kyrma::ManagedPtr<tukp::Table> base,
                                       kyrma::Allocator *basicAllocator)
: SlotTableTransformer(std::move(base), basicAllocator)
, d_observers(allocator())
, d_observersDropped(false)
{
}

JoinSlotTableTransformer::~JoinSlotTableTransformer() = default;

// Keeps a list next to the base class's own, so that dropObservers() can later detach observers
// that have not asked for it. An observer appended twice is listed twice.
void JoinSlotTableTransformer::appendObserver(tukp::TableObserver *observer)
{
    d_observers.push_back(observer);
    SlotTableTransformer::appendObserver(observer);
}

// Forwards only removals of observers that are listed. An unknown observer is ignored, and so is
// one that detaches itself after dropObservers() has already done it.
void JoinSlotTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    if (d_observersDropped) {
        return;
    }
    auto it = std::find(d_observers.begin(), d_observers.end(), observer);
    if (it == d_observers.end()) {
        return;
    }
    // Erases the first match only, so an observer appended twice needs two removals.
    d_observers.erase(it);
    SlotTableTransformer::removeObserver(observer);
}

void JoinSlotTableTransformer::dropObservers()
{
    // Removal tells no observer anything: they are simply forgotten.
    for (tukp::TableObserver *observer : d_observers) {
        // The base class's version is called by name on purpose: the override would erase from
        // d_observers while this loop is walking it and invalidate the iterators.
        SlotTableTransformer::removeObserver(observer);
    }
    d_observers.clear();
    // From now on removeObserver() returns at once, so observers may still make their usual
    // removal call later.
    d_observersDropped = true;
}

// ---------------------------------------------------------------------------
//                                  JoinView
// ---------------------------------------------------------------------------

JoinView::JoinView(zukp::Engine     *engine,
                   mejgc::Context   *context,
                   mejgc::Model     *model,
                   std::string_view  name,
                   kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_manager_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    kyrma::Allocator *allocator = this->allocator();
    // The slot receives the null table as a lent handle, because that table belongs to the process
    // and not to the slot.
    kyrma::ManagedPtr<JoinSlotTableTransformer> slot =
        kyrma::ManagedPtrUtil::make<JoinSlotTableTransformer>(
            allocator,
            kyrma::ManagedPtr<tukp::Table>(sharedNullTable(), nullptr, nullptr),
            allocator);
    // Both raw pointers, this one and d_manager_p, are read before their owners are moved away and
    // left empty.
    JoinSlotTableTransformer *slotTable = slot.get();
    // The manager takes over the slot, and both use the view's allocator; allocate_shared places
    // the reference count there too.
    std::shared_ptr<tukx::JoinManager> manager =
        std::allocate_shared<tukx::JoinManager>(
            std::pmr::polymorphic_allocator<tukx::JoinManager>(allocator),
            kyrma::ManagedPtr<tukx::SlotTableTransformer>(std::move(slot)),
            allocator);
    d_manager_p = manager.get();
    // The handle to the slot owns the manager, which owns the slot.
    setTable(std::shared_ptr<tukp::Table>(std::move(manager), slotTable));
}

JoinView::~JoinView() = default;

void JoinView::blueprint(zukt::Blueprint *blueprint)
{
    typedef JoinView V;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("addTable", Adapters::bindMethod(&V::addTable));
    blueprint->addMethod("addJoin", Adapters::bindMethod(&V::addJoin));
    blueprint->addMethod("selectAs", Adapters::bindMethod(&V::selectAs));
    blueprint->addMethod("select", Adapters::bindMethod(&V::select));
}

void JoinView::addTable(kemd::ManagedDatum *result,
                        std::string_view    name,
                        const kemd::Datum  &table)
{
    // If no table can be read from the argument, the call ends before the frame opens and leaves
    // no record.
    mejgc::Table *base = ViewFrame::readTable(result, table);
    if (!base) {
        return;
    }
    mejpi::CallFrame frame = ViewFrame::call(*this, "addTable",
                                             ViewFrame::e_FULL);
    writeText(&frame, "name", name);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("tableId", base->nodeId());
    }
    // Stands ahead of the manager test, so the base is checked even when the view has already been
    // released.
    ViewFrame::checkBases(*this, {base});
    // On a released view the call ends quietly, without an error on `result`.
    if (!d_manager_p) {
        return;
    }
    // Tests for a disposed base and also holds its table until this call returns.
    std::shared_ptr<tukp::Table> shared = base->table();
    if (!shared) {
        zuku::CallUtil::setUnspecifiedError(
            result, "The base table has already been disposed!");
        return;
    }
    // The view passed in need not end in a null character, hence the std::string copy. It lives
    // only until the end of this statement.
    const int rc = d_manager_p->addTable(
        std::string(name).c_str(),
        ViewFrame::baseTable(base, allocator()));
    // Whatever non-zero code comes back, the script is told that the name is taken.
    if (rc != 0) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "The given name is not unique.");
        return;
    }
    // Done last, so that a refused name or a disposed base leaves no dependency behind.
    ViewFrame::addBases(this, {base});
}

void JoinView::addJoin(kemd::ManagedDatum *result,
                       std::string_view    leftTable,
                       std::string_view    leftColumn,
                       std::string_view    rightTable,
                       std::string_view    rightColumn,
                       std::string_view    joinType)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "addJoin");
    // All five arguments are written before the join type is examined, so a call refused for its
    // type can still be recorded in full.
    writeText(&frame, "leftTable", leftTable);
    writeText(&frame, "leftColumn", leftColumn);
    writeText(&frame, "rightTable", rightTable);
    writeText(&frame, "rightColumn", rightColumn);
    writeText(&frame, "joinType", joinType);
    // INNER_EQUALITY becomes 0 and OUTER_EQUALITY becomes 1. The match is exact, so
    // "inner_equality" is refused. The starting -1 does not reach the manager, because the last
    // branch returns.
    int kind = -1;
    if (joinType == "INNER_EQUALITY") {
        kind = 0;
    }
    else if (joinType == "OUTER_EQUALITY") {
        kind = 1;
    }
    else {
        zuku::CallUtil::setUnspecifiedError(
            result, "'" + std::string(joinType) + "' is not a valid join type.");
        return;
    }
    // Tested after the join type, so a wrong type is reported even on a released view, while a
    // valid one then does nothing.
    if (!d_manager_p) {
        return;
    }
    const int rc = d_manager_p->addJoin(
        std::string(leftTable).c_str(), std::string(leftColumn).c_str(),
        std::string(rightTable).c_str(), std::string(rightColumn).c_str(),
        kind);
    if (rc != 0) {
        zuku::CallUtil::setUnspecifiedError(result, joinError(rc));
    }
}

void JoinView::selectAs(kemd::ManagedDatum *result,
                        std::string_view    table,
                        std::string_view    column,
                        std::string_view    columnName)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "selectAs");
    writeText(&frame, "table", table);
    writeText(&frame, "column", column);
    writeText(&frame, "columnName", columnName);
    doSelect(result, table, column, columnName);
}

// The column keeps its own name in the output: select('a', 'x') selects the same as selectAs('a',
// 'x', 'x'), but is recorded as "select" with two arguments.
void JoinView::select(kemd::ManagedDatum *result,
                      std::string_view    table,
                      std::string_view    column)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "select");
    writeText(&frame, "table", table);
    writeText(&frame, "column", column);
    doSelect(result, table, column, column);
}

// Opens no frame of its own, because select() and selectAs() have each opened one under their own
// name.
void JoinView::doSelect(kemd::ManagedDatum *result,
                        std::string_view    table,
                        std::string_view    column,
                        std::string_view    outputName)
{
    if (!d_manager_p) {
        return;
    }
    const int rc = d_manager_p->selectAs(std::string(table).c_str(),
                                         std::string(column).c_str(),
                                         std::string(outputName).c_str());
    // Zero is success and leaves `result` untouched.
    if (rc != 0) {
        zuku::CallUtil::setUnspecifiedError(result, selectError(rc));
    }
}

// Can be called again without harm to the slot: the second time d_manager_p is null and only the
// base class's release runs.
void JoinView::releaseTable()
{
    if (d_manager_p) {
        if (auto *slot = dynamic_cast<JoinSlotTableTransformer *>(
                &d_manager_p->outputTable())) {
            // Must come before the release below. That may drop the last handle, and with it the
            // manager and slot; if someone else still holds the table, it lives on without its
            // former observers.
            slot->dropObservers();
        }
        d_manager_p = nullptr;
    }
    TablePartialImp::releaseTable();
}

}  // namespace mejx
