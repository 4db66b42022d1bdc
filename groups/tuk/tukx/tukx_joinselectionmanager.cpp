/*
 * Shows columns selected from the two sides of a join as one table and merges the events of its
 * sources into one event per cycle. Selected columns sit in groups that map them to base columns,
 * and a relational table gives the base row of a joined row, one column per side; reads, writes
 * and visits go through both. Sources first announce a change, then deliver it. Each delivery is
 * folded into index maps, column marks and cached row indexes, and when nothing is pending
 * `emitCycle` turns these into one event and resets them.
 */
#include <tukx_joinselectionmanager.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_moveformutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_attribute.h>
#include <kivl_log.h>
#include <kyrma_sharedptrutil.h>
#include <kyrs_assert.h>
#include <meft_kivlscopedattributecontainer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.JoinSelectionManager");

// The marker an unmapped column reads as; short, so nothing is allocated.
const kemd::Datum k_NOCOLUMN = kemd::Datum::createStringRef("#NOCOLUMN", 9,
                                                            nullptr);

// Identity means that nothing has changed since the last emitted event: index n now was index n
// then. The maps of a cycle start from this state.
void resetMap(tukxi::IndexMap *map, int size)
{
    map->releaseRuns();
    map->assignIdentity(size);
}

// Applies an event's row (or column) deletes, triple moves and inserts to
// a vector, new entries `fill`.
template <class VALUE>
void applyToVector(std::vector<VALUE>           *values,
                   tukt::Span<tukt::IndexRange> deletes,
                   tukt::Span<tukt::IndexMove>  moves,
                   tukt::Span<tukt::IndexRange> inserts,
                   VALUE                        fill)
{
    // The ranges are erased in the order given, with no offset, so a position must hold for the
    // vector as the earlier erases left it.
    for (const tukt::IndexRange &range : deletes) {
        if (range.count > 0) {
            values->erase(values->begin() + range.position,
                          values->begin() + range.position + range.count);
        }
    }
    for (const tukt::IndexMove &move : moves) {
        // Brings a block forward and shifts the entries it passes back. This needs a destination
        // at or before the position: in a b c d, moving two entries from 2 to 1 gives a c d b.
        std::rotate(values->begin() + move.destination,
                    values->begin() + move.position,
                    values->begin() + move.position + move.count);
    }
    // Insert ranges are stored last first, with positions that do not count the other inserts. For
    // (5, 1), (2, 3) the walk inserts three entries at 2 and then one at 5 + 3 = 8.
    int offset = 0;
    for (std::uint32_t i = inserts.size(); i-- > 0;) {
        const tukt::IndexRange &range = inserts[i];
        values->insert(values->begin() + range.position + offset,
                       std::size_t(range.count), fill);
        offset += range.count;
    }
}

bool hasRowChanges(const tukt::TableEvent &event)
{
    return !event.rowDeletes.empty() || !event.rowMoves.empty()
           || !event.rowInserts.empty();
}

// Deletes, moves, inserts: the positions of a later part count on the earlier parts being applied,
// so the order must not change. `applyToVector` keeps the same order, which keeps maps and vectors
// in step.
void applyToMap(tukxi::IndexMap              *map,
                tukt::Span<tukt::IndexRange> deletes,
                tukt::Span<tukt::IndexMove>  moves,
                tukt::Span<tukt::IndexRange> inserts)
{
    map->removeRanges(deletes);
    map->applyMoves(moves);
    map->insertRanges(inserts);
}

}  // namespace

// Watches the relational table from the start, while base tables are watched from their first
// selection on. Until `setReportingTable` is called, errors name this table.
JoinSelectionManager::JoinSelectionManager(
    kyrma::ManagedPtr<tukp::Table> rowIndexTable,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_rowIndexTable_mp(std::move(rowIndexTable))
, d_relationalPending(false)
, d_columnsChanged(false)
, d_nameCounter(0)
, d_builder(0, allocator())
, d_rowsMapped(false)
, d_indexesUnread(false)
, d_plainRefresh(false)
, d_rowMap(d_rowIndexTable_mp->numRows(), allocator())
, d_reportingTable_p(this)
{
    d_rowIndexTable_mp->appendObserver(this);
}

// Stops observing before letting go of the tables, since shared ones may live on and would keep a
// pointer to this object. Walking the base table map detaches once per table, however many groups
// use it.
JoinSelectionManager::~JoinSelectionManager()
{
    d_rowIndexTable_mp->removeObserver(this);
    for (auto &entry : d_baseTables) {
        const_cast<tukp::Table *>(entry.first)->removeObserver(this);
    }
    d_groups.clear();
    d_baseTables.clear();
    d_rowIndexTable_mp.reset();
}

// ---- selection

void JoinSelectionManager::addColumn(int                            side,
                                     std::string_view               columnName,
                                     std::string_view               outputName,
                                     kyrma::ManagedPtr<tukp::Table> table)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    std::shared_ptr<tukp::Table> shared =
        kyrma::SharedPtrUtil::toShared(std::move(table), allocator());
    const bool star = columnName == "*";

    // A named column joins the last group when table and side are the same and that group is no
    // star. Selecting p, q, *, p from one table gives three groups: {p, q}, {*}, {p}. A group thus
    // covers adjacent output columns.
    if (d_groups.empty() || d_groups.back().table != shared
        || d_groups.back().side != side || d_groups.back().isStar() || star) {
        Group group;
        group.table = shared;
        group.side  = side;
        d_groups.push_back(std::move(group));
    }
    const int groupIndex = int(d_groups.size()) - 1;
    Group    &group      = d_groups.back();
    group.names.emplace_back(columnName);
    if (!star) {
        group.outputNames.emplace_back(outputName);
    }

    auto found = d_baseTables.find(shared.get());
    // Just the first selection of a table registers the observer and sets up its maps. A second
    // registration would deliver its events twice.
    if (found == d_baseTables.end()) {
        BaseInfo &info = d_baseTables[shared.get()];
        info.groups.push_back(groupIndex);
        info.updatedColumns.assign(std::size_t(shared->numColumns()), 0);
        resetMap(&info.columnMap, shared->numColumns());
        resetMap(&info.rowMap, shared->numRows());
        shared->appendObserver(this);
    }
    else {
        // The same group index is listed again for each further name in that group, so code that
        // walks this list has to cope with repeats.
        found->second.groups.push_back(groupIndex);
    }

    // Sides may be selected in any order. Taking side 1 first leaves a null entry for side 0,
    // hence the null checks wherever the sides are walked.
    if (int(d_sides.size()) < side + 1) {
        d_sides.resize(std::size_t(side + 1));
    }
    if (!d_sides[std::size_t(side)]) {
        d_sides[std::size_t(side)] = std::make_unique<SideCache>();
    }
    SideCache &cache = *d_sides[std::size_t(side)];
    if (!cache.filled) {
        cache.filled = true;
        const int rows = d_rowIndexTable_mp->numRows();
        cache.rowIndexes.assign(std::size_t(rows), -2);
        const int rowIndexTableColumn = side;
        KYRS_ASSERT(rowIndexTableColumn < d_rowIndexTable_mp->numColumns());
        if (rowIndexTableColumn < d_rowIndexTable_mp->numColumns()) {
            for (int r = 0; r < rows; ++r) {
                const int index = sideIndex(r, side);
                // A joined row without a partner is cached as -2. No real row index equals that,
                // so the row counts as re-pointed when it later finds a partner.
                cache.rowIndexes[std::size_t(r)] = index == -1 ? -2 : index;
            }
        }
    }

    // The order matters: a star group takes its column infos from its table in `resolveGroup`, and
    // the name index is built from them.
    recomputeOffsets();
    resolveGroup(&group);
    rebuildNameIndex();
    // The new columns are announced right below, so the current layout becomes the one the next
    // cycle is compared with.
    for (Group &each : d_groups) {
        each.previousFirstColumn = each.firstColumn;
        each.changedColumns.clear();
    }

    const int count = star ? group.table->numColumns() : 1;
    if (count > 0) {
        kemma::LocalSequentialAllocator<256> scratch(allocator());
        tukt::TableEventBuilder              builder(0, &scratch);
        // New columns come last, either as a new group or at the end of the last one. With two
        // columns present, a star over three gives 5 - 3 = 2, so the insert is (2, 3).
        builder.columnInserts.push_back(
            tukt::IndexRange{numColumns() - count, count});
        tukt::TableEvent event;
        builder.event(&event);
        emitProcessEvent(event);
    }
}

void JoinSelectionManager::recomputeOffsets()
{
    // Rebuilt from scratch, with the size of a star group read from its table as it is now. A
    // group of two names followed by a star over three columns gives first columns 0 and 2, and
    // the column map 0 0 1 1 1.
    d_columnToGroup.clear();
    int sum = 0;
    for (std::size_t g = 0; g < d_groups.size(); ++g) {
        Group    &group = d_groups[g];
        const int count = group.isStar() ? group.table->numColumns()
                                         : int(group.names.size());
        group.firstColumn = sum;
        d_columnToGroup.insert(d_columnToGroup.end(), std::size_t(count), int(g));
        sum += count;
    }
}

void JoinSelectionManager::resolveGroup(Group *group, const std::vector<int> *oldOf)
{
    const tukp::Table &table = *group->table;
    // A star group mirrors its table column for column, so nothing is marked as changed here.
    // `emitCycle` reads its column changes from the table's column map instead.
    if (group->isStar()) {
        const int columns = table.numColumns();
        group->baseColumns.resize(std::size_t(columns));
        group->columnInfos.clear();
        for (int i = 0; i < columns; ++i) {
            group->baseColumns[std::size_t(i)] = i;
            group->columnInfos.emplace_back(table.columnInfo(i));
        }
        return;
    }
    // Entries from here on were added by the selection in progress. They have no earlier state to
    // compare with and are not marked as changed.
    const std::size_t old   = group->baseColumns.size();
    const std::size_t count = group->names.size();
    group->baseColumns.resize(count, -1);
    while (group->columnInfos.size() < count) {
        group->columnInfos.emplace_back(
            group->outputNames[group->columnInfos.size()],
            tukp::ColumnType(0));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int before = group->baseColumns[i];
        const int now    = table.columnIndex(group->names[i]);
        group->baseColumns[i] = now;
        // A name that now finds another column of that name shows other
        // cells, as much as one whose column came or went.
        const bool cameOrWent = (before < 0) != (now < 0);
        // Comparing plain indexes would not do. With two columns both named "w", deleting the
        // first leaves the name at index 0, but `oldOf[0]` is 1, so the cells differ. A column
        // inserted in front moves the name from 0 to 1 with `oldOf[1]` equal to 0: same column, no
        // update.
        const bool turned     = oldOf && before >= 0 && now >= 0
                            && (*oldOf)[std::size_t(now)] != before;
        if (i < old && (cameOrWent || turned)) {
            group->changedColumns.push_back(int(i));
        }
    }
}

void JoinSelectionManager::rebuildNameIndex()
{
    d_nameIndex.clear();
    d_nameCounter = 0;
    for (const Group &group : d_groups) {
        const int count = group.isStar() ? int(group.columnInfos.size())
                                         : int(group.outputNames.size());
        for (int i = 0; i < count; ++i) {
            const std::string name =
                group.isStar() ? std::string(group.columnInfos[std::size_t(i)].name)
                               : group.outputNames[std::size_t(i)];
            // The counter goes up even when the name is already taken, so it stays equal to the
            // output column. The first column of a name keeps it; later ones can be reached by
            // index alone.
            d_nameIndex.try_emplace(name, d_nameCounter++);
        }
    }
}

// ---- cell mapping, reads and writes

int JoinSelectionManager::sideIndex(int row, int side) const
{
    // Reads the relational table as it is now and not the cached index. Anything but an integer,
    // such as the nil of a row without partner, gives -1.
    kemd::ManagedDatum holder(allocator());
    const kemd::Datum *value = d_rowIndexTable_mp->valuePtr(&holder, row, side);
    return value->type() == kemd::Datum::e_INTEGER ? value->theInteger() : -1;
}

JoinSelectionManager::Mapped JoinSelectionManager::mapCell(int row,
                                                           int column) const
{
    // Does no range check: row and column must be valid. Output column 3 in a group that starts at
    // 2 is entry 1 of its base columns.
    const Group &group = d_groups[std::size_t(d_columnToGroup[std::size_t(column)])];
    const int    base  = group.baseColumns[std::size_t(column - group.firstColumn)];
    // Tested before the row is looked up, so a missing column costs no read of the relational
    // table and wins over a missing partner.
    if (base < 0) {
        return Mapped{&group, -1, -1};
    }
    return Mapped{&group, base, sideIndex(row, group.side)};
}

void JoinSelectionManager::setValue(int row, int column, const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    const Mapped cell = mapCell(row, column);
    // A write to a cell with no base cell behind it is dropped without a word; `setValueChecked`
    // reports the reason instead.
    if (cell.baseColumn >= 0 && cell.baseRow >= 0) {
        cell.group->table->setValue(cell.baseRow, cell.baseColumn, value);
    }
}

int JoinSelectionManager::setValueChecked(tukp::TableError  *error,
                                          int                row,
                                          int                column,
                                          const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // Returns before `error` is touched, so a caller that gets -1 finds no message from here.
    if (!isInRange(row, column)) {
        return -1;
    }
    const Mapped cell = mapCell(row, column);
    char         buffer[256];
    if (cell.baseColumn < 0) {
        std::snprintf(buffer, sizeof buffer,
                      "Unable to set cell at (%d, %d) in this join table since "
                      "this column is mapped to a column in a base  table that "
                      "does not exist!",
                      row, column);
        return error->refuse(d_reportingTable_p, -2, buffer);
    }
    if (cell.baseRow < 0) {
        std::snprintf(buffer, sizeof buffer,
                      "Unable to set cell at (%d, %d) in this inner join since "
                      "this column is mapped to the right base table, but there "
                      "was no matching record for this row in that table!",
                      row, column);
        return error->refuse(d_reportingTable_p, -3, buffer);
    }
    // From here the result and the error are those of the base table, with positions in its own
    // rows and columns.
    return cell.group->table->setValueChecked(error, cell.baseRow,
                                              cell.baseColumn, value);
}

const kemd::Datum *JoinSelectionManager::valuePtr(kemd::ManagedDatum *buffer,
                                                  int                 row,
                                                  int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    const Mapped cell = mapCell(row, column);
    // For marker and nil cells the returned pointer leads into `buffer`, so it must not be used
    // after the buffer is gone or filled again.
    if (cell.baseColumn < 0) {
        buffer->assign(k_NOCOLUMN);
        return &buffer->datum();
    }
    if (cell.baseRow < 0) {
        buffer->assign(kemd::Datum::createNull());
        return &buffer->datum();
    }
    return cell.group->table->valuePtr(buffer, cell.baseRow, cell.baseColumn);
}

const kemd::Datum *JoinSelectionManager::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    return tukp::TableUtil::valuePtrIfInRange(
        *this, isInRange(row, column), buffer, row, column,
        &tableStatistics().valuePtrCount);
}

void JoinSelectionManager::getValue(kemd::ManagedDatum *result,
                                    int                 row,
                                    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    const Mapped cell = mapCell(row, column);
    if (cell.baseColumn < 0) {
        result->assign(k_NOCOLUMN);
    }
    else if (cell.baseRow < 0) {
        result->assign(kemd::Datum::createNull());
    }
    else {
        cell.group->table->getValue(result, cell.baseRow, cell.baseColumn);
    }
}

int JoinSelectionManager::getValueChecked(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column,
        &tableStatistics().getValueCount);
}

void JoinSelectionManager::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    using RowVisitor = JoinSelectionManager_RowIndexTableVisitor;
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    // Collects the windows for one base table over all requested windows, so that each table is
    // asked at most once, at the end.
    std::map<const tukp::Table *, std::vector<tukp::CellWindow>> requests;
    for (const tukp::CellWindow &window : windows) {
        if (window.rowCount <= 0 || window.columnCount <= 0) {
            continue;
        }
        // Column runs per group: consecutive target columns over
        // consecutive base columns (target, base, length).
        std::map<const Group *, std::vector<tukp::CellWindow>> columnRuns;
        for (int j = 0; j < window.columnCount; ++j) {
            const int    column = window.column + j;
            const int    target = window.targetColumn + j;
            const Group &group =
                d_groups[std::size_t(d_columnToGroup[std::size_t(column)])];
            const int base =
                group.baseColumns[std::size_t(column - group.firstColumn)];
            // These cells hold the marker whatever their row is, so they are answered at once,
            // without asking for row indexes.
            if (base < 0) {
                for (int k = 0; k < window.rowCount; ++k) {
                    visitor->visit(window.targetRow + k, target, k_NOCOLUMN);
                }
                continue;
            }
            std::vector<tukp::CellWindow> &runs = columnRuns[&group];
            // A run grows only when both the target and the base column follow on. A star over
            // three columns is one run of three; names that find base columns 0 and 2 make two
            // runs.
            if (!runs.empty()
                && runs.back().targetColumn + runs.back().columnCount == target
                && runs.back().column + runs.back().columnCount == base) {
                ++runs.back().columnCount;
            }
            else {
                runs.push_back(tukp::CellWindow{0, 0, 0, target, base, 1});
            }
        }
        // Row indexes are read once per group and shared by its column runs.
        for (const auto &[group, runs] : columnRuns) {
            std::vector<RowVisitor::Run> rowRuns;
            tukp::IndexRangeSet          missing(allocator());
            RowVisitor                   rowVisitor(&rowRuns, &missing);
            // The window already aims at the caller's target rows, so the runs and missing rows
            // that come back need no further shift. The target column -1 is a filler, as the row
            // visitor ignores columns.
            const tukp::CellWindow       sideWindow{window.targetRow, window.row,
                                              window.rowCount, -1, group->side,
                                              1};
            d_rowIndexTable_mp->visitCellValues(
                &rowVisitor, tukt::Span<tukp::CellWindow>(&sideWindow, 1));
            std::vector<tukp::CellWindow> &list = requests[group->table.get()];
            // Each column run is paired with each row run. If target rows 10 to 12 have base rows
            // 1, none and 0, there are two windows, rows 10 and 12, and row 11 is answered with
            // nil right here.
            for (const tukp::CellWindow &run : runs) {
                for (const RowVisitor::Run &rows : rowRuns) {
                    list.push_back(tukp::CellWindow{rows.row, rows.baseRow,
                                                    rows.length,
                                                    run.targetColumn, run.column,
                                                    run.columnCount});
                }
                for (const tukt::IndexRange range : missing) {
                    for (int r = range.position; r < range.position + range.count;
                         ++r) {
                        for (int c = 0; c < run.columnCount; ++c) {
                            visitor->visit(r, run.targetColumn + c,
                                           kemd::Datum::createNull());
                        }
                    }
                }
            }
        }
    }
    // Marker and nil cells have been visited by now and base cells follow table by table. A
    // visitor must go by the target position and not by the order of calls.
    for (auto &[table, list] : requests) {
        if (list.empty()) {
            continue;
        }
        tukp::TableStatistics::add(&tableStatistics().windowsOutCount,
                                   list.size());
        table->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(list));
    }
}

// ---- the row index visitor

JoinSelectionManager_RowIndexTableVisitor::JoinSelectionManager_RowIndexTableVisitor(
    std::vector<Run>    *runs,
    tukp::IndexRangeSet *missing)
: d_runs_p(runs)
, d_missing_p(missing)
{
}

void JoinSelectionManager_RowIndexTableVisitor::visitOwned(int                row,
                                                           int                column,
                                                           const kemd::Datum &value)
{
    visit(row, column, value);
}

void JoinSelectionManager_RowIndexTableVisitor::visit(int row,
                                                      int,
                                                      const kemd::Datum &value)
{
    const int base =
        value.type() == kemd::Datum::e_INTEGER ? value.theInteger() : -1;
    if (base < 0) {
        d_missing_p->add(tukt::IndexRange{row, 1});
        return;
    }
    if (!d_runs_p->empty()) {
        Run &last = d_runs_p->back();
        // Extends the last run when target row and base row both go up by one. A base row that
        // repeats, as when several left rows share a right one, starts a new run.
        if (last.row + last.length == row && last.baseRow + last.length == base) {
            ++last.length;
            return;
        }
    }
    d_runs_p->push_back(Run{row, base, 1});
}

const tukp::ColumnInfo &JoinSelectionManager::columnInfo(int column) const
{
    const Group &group = d_groups[std::size_t(d_columnToGroup[std::size_t(column)])];
    return group.columnInfos[std::size_t(column - group.firstColumn)];
}

int JoinSelectionManager::columnIndex(std::string_view name) const
{
    auto found = d_nameIndex.find(std::string(name));
    return found == d_nameIndex.end() ? -1 : found->second;
}

// ---- events

void JoinSelectionManager::setEventPending(const tukp::Table *table)
{
    // The relational table has a flag of its own, as it is not in the base table map.
    if (table == d_rowIndexTable_mp.get()) {
        d_relationalPending = true;
    }
    else {
        auto found = d_baseTables.find(table);
        if (found != d_baseTables.end()) {
            found->second.pending = true;
        }
    }
    // Several sources may announce in one cycle. Only the first announcement is passed on,
    // matching the single event sent at the end.
    if (!isEventPending()) {
        TableTransformerPartialImp::setEventPending(table);
    }
}

void JoinSelectionManager::processEvent(const tukp::Table      *table,
                                        const tukt::TableEvent &incoming)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    meft::KivlScopedAttributeContainer    attributes(&scratch);
    attributes.addAttribute(kivl_Attribute(
        "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(this))));
    attributes.addToContext();
    tableStatistics().addEvent(incoming);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());

    tukt::TableEventBuilder triples(0, &scratch);
    tukt::TableEvent        event = incoming;
    // The helpers below know just deletes, moves and inserts, so an event in another form is
    // converted first.
    if (incoming.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(incoming, &triples);
        triples.event(&event);
    }
    if (table == d_rowIndexTable_mp.get()) {
        applyRelationalEvent(event);
    }
    else {
        auto found = d_baseTables.find(table);
        if (found == d_baseTables.end()) {
            KIVL_LOGF_WARN("an event of a table the join does not read was "
                           "ignored");
        }
        else {
            applyBaseEvent(&found->second, event);
        }
    }
    // Base events that come in before the relational one are stored and wait here: without it the
    // joined rows are not known.
    if (d_relationalPending) {
        return;
    }
    // Done once for the column changes gathered so far, after the groups have been resolved
    // against the changed tables.
    if (d_columnsChanged) {
        rebuildNameIndex();
        d_columnsChanged = false;
    }
    // The cycle ends with the last outstanding delivery. Emitting earlier would describe a mix of
    // old and new tables.
    for (const auto &entry : d_baseTables) {
        if (entry.second.pending) {
            return;
        }
    }
    setPending(false);
    emitCycle();
}

void JoinSelectionManager::applyBaseEvent(BaseInfo               *info,
                                          const tukt::TableEvent &event)
{
    // The map adds up the row changes of a cycle: for a base row of now it gives the row it was
    // when the cycle began, or a negative number for a new one.
    applyToMap(&info->rowMap, event.rowDeletes, event.rowMoves,
               event.rowInserts);
    if (hasRowChanges(event)) {
        info->rowsChanged = true;
        // Set when the relational event came first and read the inserted rows alone. That held
        // while base rows kept their numbers, which this event has just ended.
        if (d_indexesUnread) {
            // The joined rows' indexes were renumbered since they were last
            // read, without updates of their own.
            readAllIndexes();
        }
    }
    if (!event.columnDeletes.empty() || !event.columnMoves.empty()
        || !event.columnInserts.empty()) {
        d_columnsChanged = true;
        // Where each column of now was before the event (-1: new).
        std::vector<int> oldOf(info->updatedColumns.size());
        for (std::size_t c = 0; c < oldOf.size(); ++c) {
            oldOf[c] = int(c);
        }
        applyToVector<int>(&oldOf, event.columnDeletes, event.columnMoves,
                           event.columnInserts, -1);
        recomputeOffsets();
        // A group is listed once per column selected into it: resolved
        // once, since a second pass would take its new columns for old.
        std::vector<char> resolved(d_groups.size(), 0);
        for (int g : info->groups) {
            if (!resolved[std::size_t(g)]) {
                resolved[std::size_t(g)] = 1;
                resolveGroup(&d_groups[std::size_t(g)], &oldOf);
            }
        }
        applyToMap(&info->columnMap, event.columnDeletes, event.columnMoves,
                   event.columnInserts);
        applyToVector<char>(&info->updatedColumns, event.columnDeletes,
                            event.columnMoves, event.columnInserts, 0);
    }
    // Comes after the column changes, since updated cells are numbered by the columns after the
    // event. Only the column is noted; which joined rows show the cell is told by the relational
    // table's updates.
    for (const tukt::CellRange &cell : event.cellUpdates) {
        for (int c = cell.columnStart; c < cell.columnStart + cell.columnCount;
             ++c) {
            if (c >= 0 && c < int(info->updatedColumns.size())) {
                info->updatedColumns[std::size_t(c)] = 1;
            }
        }
    }
    info->pending = false;
}

void JoinSelectionManager::applyRelationalEvent(const tukt::TableEvent &event)
{
    if (hasRowChanges(event)) {
        // The first row change of a cycle sits in the builder as it came. When a second one
        // arrives, both are folded into `d_rowMap`, and `emitCycle` works out one combined change
        // from the map. A cycle with a single row change skips that work.
        if (!d_rowsMapped && !d_builder.isEmpty()) {
            tukt::TableEvent held;
            d_builder.event(&held);
            applyToMap(&d_rowMap, held.rowDeletes, held.rowMoves,
                       held.rowInserts);
            d_builder.clear();
            d_rowsMapped = true;
        }
        if (d_rowsMapped) {
            applyToMap(&d_rowMap, event.rowDeletes, event.rowMoves,
                       event.rowInserts);
        }
        else {
            d_builder.setRowChanges(event);
        }
        for (std::size_t s = 0; s < d_sides.size(); ++s) {
            SideCache *cache = d_sides[s].get();
            if (!cache || !cache->filled) {
                continue;
            }
            // Moves the cached indexes along with their rows, so that the comparison with updated
            // cells below looks at the same joined row. The places made for new rows are filled
            // with a provisional 0 and read further down.
            applyToVector<int>(&cache->rowIndexes, event.rowDeletes,
                               event.rowMoves, event.rowInserts, 0);
            // Changed rows move their marks with them.
            for (tukp::IndexRangeSet *set :
                 {&cache->repointedRows, &cache->touchedRows}) {
                if (set->empty()) {
                    continue;
                }
                // The table already has its new size, while the marks belong to the old rows. With
                // five rows now and two of them inserted, the vector starts with 5 - 2 = 3 marks.
                std::vector<char> marks(std::size_t(numRows() - event.rowCountChange()), 0);
                for (const tukt::IndexRange range : *set) {
                    std::fill_n(marks.begin() + range.position, range.count, 1);
                }
                // Inserted rows stay unmarked, since the row insert itself tells observers to read
                // them.
                applyToVector<char>(&marks, event.rowDeletes, event.rowMoves,
                                    event.rowInserts, 0);
                set->clear();
                for (std::size_t r = 0; r < marks.size(); ++r) {
                    if (marks[r]) {
                        set->add(tukt::IndexRange{int(r), 1});
                    }
                }
            }
        }
    }
    const int rows = numRows();
    // A column of the relational table is a side, so an updated cell there concerns one joined row
    // and one base table.
    for (const tukt::CellRange &cell : event.cellUpdates) {
        for (int s = cell.columnStart; s < cell.columnStart + cell.columnCount;
             ++s) {
            if (s < 0 || s >= int(d_sides.size()) || !d_sides[std::size_t(s)]
                || !d_sides[std::size_t(s)]->filled) {
                continue;
            }
            SideCache &cache = *d_sides[std::size_t(s)];
            for (int r = std::max(cell.rowStart, 0);
                 r < std::min(cell.rowStart + cell.rowCount, rows); ++r) {
                kemd::ManagedDatum holder(allocator());
                const kemd::Datum *value =
                    d_rowIndexTable_mp->valuePtr(&holder, r, s);
                const int cached = cache.rowIndexes[std::size_t(r)];
                const int now    = value->type() == kemd::Datum::e_INTEGER
                                       ? value->theInteger()
                                       : cached;
                (now == cached ? cache.touchedRows : cache.repointedRows)
                    .add(tukt::IndexRange{r, 1});
                cache.rowIndexes[std::size_t(r)] = now;
            }
        }
    }
    if (hasRowChanges(event)) {
        // Must follow the comparison above, which needs the old indexes. If a base table has
        // already reported row changes, joined rows may have new indexes without an update; a row
        // inserted at base row 0 turns index 1 into 2.
        if (d_plainRefresh || baseRowsChanged()) {
            readAllIndexes();
        }
        else {
            // Without base row changes the joined rows that stay keep their
            // indexes but for the updates read above: only the new rows are
            // read.  Base row changes still to come this cycle renumber
            // them all, and read them all when they arrive.
            readInsertedIndexes(event.rowInserts);
            d_indexesUnread = true;
        }
    }
    d_relationalPending = false;
}

// The flags stay set until `resetCycle`, so this covers the whole cycle and not just the latest
// event.
bool JoinSelectionManager::baseRowsChanged() const
{
    for (const auto &entry : d_baseTables) {
        if (entry.second.rowsChanged) {
            return true;
        }
    }
    return false;
}

void JoinSelectionManager::readIndexes(SideCache *cache, int side, int first,
                                       int end)
{
    // The cache has the rows of the relational table's last delivered event.
    end = std::min(end, int(cache->rowIndexes.size()));
    for (int r = first; r < end; ++r) {
        kemd::ManagedDatum holder(allocator());
        const kemd::Datum *value = d_rowIndexTable_mp->valuePtr(&holder, r, side);
        if (value->type() == kemd::Datum::e_INTEGER) {
            cache->rowIndexes[std::size_t(r)] = value->theInteger();
        }
    }
}

// Clears the unread flag, as a complete read also covers renumbered rows. A later relational event
// with row changes can set it again within the same cycle.
void JoinSelectionManager::readAllIndexes()
{
    for (std::size_t s = 0; s < d_sides.size(); ++s) {
        SideCache *cache = d_sides[s].get();
        if (cache && cache->filled) {
            readIndexes(cache, int(s), 0, numRows());
        }
    }
    d_indexesUnread = false;
}

void JoinSelectionManager::readInsertedIndexes(
    tukt::Span<tukt::IndexRange> inserts)
{
    for (std::size_t s = 0; s < d_sides.size(); ++s) {
        SideCache *cache = d_sides[s].get();
        if (!cache || !cache->filled) {
            continue;
        }
        // The ranges come last first; each lands past the earlier ones.
        int offset = 0;
        // Finds where the new rows ended up. For (4, 1), (0, 2) these are rows 0 and 1, and then
        // row 4 + 2 = 6.
        for (std::uint32_t i = inserts.size(); i-- > 0;) {
            const int first = inserts[i].position + offset;
            readIndexes(cache, int(s), first, first + inserts[i].count);
            offset += inserts[i].count;
        }
    }
}

// Makes the cell updates of one side from pairs of row and column sets: re-pointed rows with the
// steady columns, touched rows with the updated columns, and the whole height with columns whose
// meaning changed. The sets may overlap; the update set gathers them before anything is written
// out.
void JoinSelectionManager::addSideUpdates(int                                side,
                                          std::pmr::vector<tukt::CellRange> *out)
{
    SideCache &cache = *d_sides[std::size_t(side)];
    const int  rows  = numRows();
    std::vector<int> updated;   // U
    std::vector<int> full;      // F
    std::vector<int> steady;    // S
    const BaseInfo  *info = nullptr;
    for (const Group &group : d_groups) {
        if (group.side != side) {
            continue;
        }
        // The join manager gives a side to one table, so each group of the side finds the same
        // entry and the last one can be used after the loop.
        info = &d_baseTables.at(group.table.get());
        std::vector<char> isFull(group.baseColumns.size(), 0);
        for (int changed : group.changedColumns) {
            isFull[std::size_t(changed)] = 1;
        }
        for (std::size_t i = 0; i < group.baseColumns.size(); ++i) {
            const int column = group.firstColumn + int(i);
            const int base   = group.baseColumns[i];
            // The column map leads back to the start of the cycle; a negative result means that
            // the base column was inserted since.
            const bool isNew = base >= 0 && info->columnMap.baseIndex(base) < 0;
            // A named column stays in its place when its name finds a new base column, so its
            // cells are updated in every row. A new column under a star goes into neither `full`
            // nor `steady`, because a column insert announces it.
            if (!group.isStar() && isNew) {
                isFull[i] = 1;
            }
            if (base >= 0 && base < int(info->updatedColumns.size())
                && info->updatedColumns[std::size_t(base)]) {
                updated.push_back(column);
            }
            if (isFull[i]) {
                full.push_back(column);
            }
            else if (!(group.isStar() && isNew)) {
                steady.push_back(column);
            }
        }
    }
    if (!info) {
        return;
    }
    // Touched rows whose base row is not the row it was: re-pointed.
    std::vector<tukt::IndexRange> promote;
    for (const tukt::IndexRange range : cache.touchedRows) {
        for (int r = range.position; r < range.position + range.count; ++r) {
            const int b = sideIndex(r, side);
            if (b < 0) {
                continue;
            }
            // Tested first to keep the lookup inside the map. An unchanged index can hide another
            // row: after an insert at base row 0, index 1 leads back to row 0, not 1, so the
            // joined row has a new partner and needs its steady columns updated too.
            const bool known = b < info->rowMap.totalSize();
            if (!known || info->rowMap.baseIndex(b) != b) {
                promote.push_back(tukt::IndexRange{r, 1});
            }
        }
    }
    // Done after the walk, as the sets must not change while they are being read.
    for (const tukt::IndexRange &range : promote) {
        cache.touchedRows.remove(range);
        cache.repointedRows.add(range);
    }
    kemma::LocalSequentialAllocator<1024> local(allocator());
    tukxi::CellUpdateSet set(&local);
    auto cross = [&set](const tukt::IndexRange &rowRange,
                        const std::vector<int> &columns) {
        for (int column : columns) {
            set.add(tukt::CellRange{rowRange.position, rowRange.count, column, 1});
        }
    };
    for (const tukt::IndexRange range : cache.repointedRows) {
        cross(range, steady);
    }
    for (const tukt::IndexRange range : cache.touchedRows) {
        cross(range, updated);
    }
    // With no joined rows there are no cells to update, and no range of zero rows is added.
    if (rows > 0) {
        cross(tukt::IndexRange{0, rows}, full);
    }
    set.collectUpdates(out);
}

// Brings the cached indexes of a side up to date at the end of a cycle. The next cycle compares
// against them, and a number from before a base insert would make a re-pointed row look unchanged.
void JoinSelectionManager::refreshSide(int side)
{
    SideCache *cache = d_sides[std::size_t(side)].get();
    if (!cache || !cache->filled
        || side >= d_rowIndexTable_mp->numColumns()) {
        return;
    }
    const int rows = numRows();
    cache->rowIndexes.resize(std::size_t(rows), -2);
    readIndexes(cache, side, 0, rows);
}

// Builds the one event of a cycle from the gathered state: columns, then rows, then cells. It may
// run only when no source is pending, because it reads the tables as they are now.
void JoinSelectionManager::emitCycle()
{
    kemma::LocalSequentialAllocator<5120> scratch(allocator());

    // Column part: only "*" groups change columns; named ones show as cell
    // updates.
    int oldColumns = 0;
    {
        // One entry per output column of now, holding its old number or -1 for a new one. With a
        // named column at 0, another at 1 and a star over two at 2, a third column under the star
        // gives 0 1 2 3 -1, against four old columns.
        std::pmr::vector<int> mapping(&scratch);
        bool                  changes = false;
        for (std::size_t g = 0; g < d_groups.size(); ++g) {
            const Group &group = d_groups[g];
            if (!group.isStar()) {
                for (std::size_t i = 0; i < group.baseColumns.size(); ++i) {
                    mapping.push_back(group.previousFirstColumn + int(i));
                }
                // A named group keeps its size but slides when a star group before it grows or
                // shrinks.
                if (group.firstColumn != group.previousFirstColumn) {
                    changes = true;
                }
                continue;
            }
            const BaseInfo &info = d_baseTables.at(group.table.get());
            for (int i = 0; i < info.columnMap.totalSize(); ++i) {
                const int old = info.columnMap.baseIndex(i);
                mapping.push_back(old < 0 ? -1 : group.previousFirstColumn + old);
                if (old != i) {
                    changes = true;
                }
            }
            // Needed for deletes at the end: when a table goes from three columns to two, the
            // remaining entries 0 and 1 still map to themselves and only the size tells.
            if (info.columnMap.baseSize() != info.columnMap.totalSize()) {
                changes = true;
            }
        }
        // The old count: each group's old size runs to the next group's
        // previous first column; the last one's from its table's map.
        if (!d_groups.empty()) {
            const Group &last = d_groups.back();
            // The old layout is still in `previousFirstColumn`, which `resetCycle` overwrites
            // after the event is sent. A group of names has the same size before and after.
            oldColumns = last.previousFirstColumn
                         + (last.isStar()
                                ? d_baseTables.at(last.table.get()).columnMap.baseSize()
                                : int(last.baseColumns.size()));
        }
        if (changes) {
            tukxi::RowPermutation permutation(&scratch);
            permutation.setMapping(oldColumns, tukt::Span<int>(mapping));
            permutation.addDeletes(&d_builder.columnDeletes);
            permutation.addMoves(&d_builder.columnMoves);
            permutation.addInserts(&d_builder.columnInserts);
        }
    }

    // Row part.
    if (d_rowsMapped) {
        std::pmr::vector<int> mapping(&scratch);
        d_rowMap.toIndexes(&mapping);
        tukxi::RowPermutation permutation(&scratch);
        permutation.setMapping(d_rowMap.baseSize(), tukt::Span<int>(mapping));
        permutation.addDeletes(&d_builder.rowDeletes);
        permutation.addMoves(&d_builder.rowMoves);
        permutation.addInserts(&d_builder.rowInserts);
    }

    // Cell updates of every side, merged.
    tukxi::CellUpdateSet              all(&scratch);
    std::pmr::vector<tukt::CellRange> side(&scratch);
    // Each side gives its own updates for its own columns. Gathering them in one set lets
    // neighbouring cells of both sides join before they go into the event.
    for (std::size_t s = 0; s < d_sides.size(); ++s) {
        if (d_sides[s] && d_sides[s]->filled) {
            side.clear();
            addSideUpdates(int(s), &side);
            for (const tukt::CellRange &cell : side) {
                all.add(cell);
            }
        }
    }
    all.collectUpdates(&d_builder.cellUpdates);

    tukt::TableEvent event;
    d_builder.event(&event);
    // The event goes out before the builder it was filled from is cleared, and before the reset,
    // so the cycle's state lasts until the observers have been told.
    emitProcessEvent(event);
    d_builder.clear();
    resetCycle();
}

// Makes the present state the starting point of the next cycle. It has to follow the emit, which
// still needs the old offsets, the maps and the marks.
void JoinSelectionManager::resetCycle()
{
    for (Group &group : d_groups) {
        group.previousFirstColumn = group.firstColumn;
        group.changedColumns.clear();
    }
    for (auto &entry : d_baseTables) {
        BaseInfo &info = entry.second;
        if (info.rowsChanged) {
            // The relational table's indexes into this table were
            // renumbered without an update of their own: read them again.
            for (int g : info.groups) {
                refreshSide(d_groups[std::size_t(g)].side);
            }
            info.rowsChanged = false;
        }
        // Sized from the tables as they are now. An identity of the old size would give wrong
        // origins to the next cycle's changes.
        resetMap(&info.columnMap, entry.first->numColumns());
        resetMap(&info.rowMap, entry.first->numRows());
        info.updatedColumns.assign(std::size_t(entry.first->numColumns()), 0);
    }
    // The marks have gone into the event just sent; kept, they would repeat the same updates in
    // the next one.
    for (auto &cache : d_sides) {
        if (cache) {
            cache->repointedRows.clear();
            cache->touchedRows.clear();
        }
    }
    d_rowsMapped = false;
    d_indexesUnread = false;
    // Returns the row map to identity, so that the next single row change can again wait in the
    // builder.
    resetMap(&d_rowMap, numRows());
}

}  // namespace tukx
