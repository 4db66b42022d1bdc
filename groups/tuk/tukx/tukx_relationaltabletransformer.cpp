/*
 * Joins each base row with the result tables its relational columns evaluate to: a base row
 * becomes a block of output rows, one per combination of entries, or none when a result is empty.
 * Changes of the base and of results are stored while something is still awaited. One update pass
 * then applies them, expands the affected blocks again, pairs the new rows with the former ones
 * and emits one event derived from the rows' former output positions. Those positions must be
 * recorded before a block changes, and results must be released before their servers.
 */
#include <tukx_relationaltabletransformer.h>

#include <tukx_relationalrowtable.h>
#include <tukx_relationalserver.h>
#include <tukx_relationresulttable.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_permutationutil.h>
#include <tukxi_rowpermutation.h>

#include <tukb_nulltable.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <sstream>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.RelationalTableTransformer");

constexpr int k_POOL_GROWTH = 128;
// Rows and results: chunks double up to this many blocks.
constexpr int k_MAX_BLOCKS_PER_CHUNK = 256;

// Shown by a cell that has no result, or whose result still has no table after an evaluation on
// reading.
const char k_NO_RESULT[]  = "#NORES";
// Shown when a cell's position lies past the end of its table. With a fixed count of 3 and a table
// of 2 entries, the base row still gets three rows and the third one shows this.
const char k_BAD_VALUE[]  = "#BADVAL";

// Whether `event` (in triple form) deletes, moves or inserts rows.
bool relationalEventMovesRows(const tukt::TableEvent &event)
{
    return !event.rowDeletes.empty() || !event.rowMoves.empty()
           || !event.rowMoveRanges.empty() || !event.rowInserts.empty();
}

tukb::NullTable &nullBase()
{
    // One table, made on first use, serves all views without a base. It is static, so no view may
    // delete it.
    static tukb::NullTable table;
    return table;
}

kyrma::ManagedPtr<tukp::Table> orNullBase(kyrma::ManagedPtr<tukp::Table> base)
{
    if (!base) {
        KIVL_LOGF_ERROR("a relational view was given no base table: it shows "
                        "none");
        // The deleter does nothing because the pointee is the shared static table. The view thus
        // has a base in either case and uses `d_base` without a null check.
        return kyrma::ManagedPtr<tukp::Table>(&nullBase(), nullptr,
                                              [](void *, void *) {});
    }
    return base;
}

bool spansColumn(const tukt::CellRange &range, int column)
{
    // The range is half open: a start of 2 and a count of 3 cover columns 2, 3 and 4.
    return column >= range.columnStart
           && column < range.columnStart + range.columnCount;
}

}  // namespace

// ---------------------------------------------------------------------------
// construction and destruction

RelationalTableTransformer::RelationalTableTransformer(
    bool                           showBaseColumns,
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: tukpi::TableTransformerPartialImp(basicAllocator)
, d_rowPool(sizeof(Row), kemma::BlockGrowth::e_GEOMETRIC,
            k_MAX_BLOCKS_PER_CHUNK, allocator())
, d_columnPool(k_POOL_GROWTH, allocator())
, d_resultPool(sizeof(EvaluationResult), kemma::BlockGrowth::e_GEOMETRIC,
               k_MAX_BLOCKS_PER_CHUNK, allocator())
, d_base(orNullBase(std::move(base)))
, d_numBaseColumns(d_base->numColumns())
, d_showBaseColumns(showBaseColumns)
, d_liveResults(0)
, d_oldVisible(0)
, d_basePending(false)
, d_pendingEnded(false)
, d_hasStoredEvent(false)
, d_storedEvent(allocator())
{
    d_base->appendObserver(this);
    const int rows = d_base->numRows();
    d_blocks.resize(rows);
    for (int b = 0; b < rows; ++b) {
        // No relational column exists yet, so a block is just its first row: no parent, level -1,
        // and shown. This row stays with the block for as long as the block lives; `rebuildBlock`
        // replaces only the rows after it.
        d_blocks[b].rows.push_back(newRow(b, nullptr, -1));
    }
    rebuildCatalogue();
    rebuildVisibility();
}

RelationalTableTransformer::~RelationalTableTransformer()
{
    // Nothing is awaited any more: the results go without leaving their
    // tables' users one by one.
    d_tableUsers.clear();
    d_pendingTables.clear();
    for (Block &block : d_blocks) {
        // Last row first: an expanded row looks at `rows[0]` of results that earlier rows own, so
        // those results must still exist when it is released.
        for (auto it = block.rows.rbegin(); it != block.rows.rend(); ++it) {
            releaseRow(*it);
        }
    }
    d_blocks.clear();
    for (Column *column : d_relationalColumns) {
        // Servers go after the rows, because `releaseResult` hands each handle back through the
        // server of its column.
        column->server.reset();
        d_columnPool.releaseObject(column);
    }
    d_base->removeObserver(this);
}

// ---------------------------------------------------------------------------
// pooled objects

RelationalTableTransformer::Row *
RelationalTableTransformer::newRow(int baseRow, Row *parent, int level)
{
    // The pool gives raw memory, so the row is constructed in place, and whoever frees it must run
    // the destructor by hand before the memory goes back.
    Row *row = new (d_rowPool.allocate()) Row();
    row->cells.assign(d_relationalColumns.size(), Cell());
    row->baseRow   = baseRow;
    row->parent    = parent;
    row->hidden    = false;
    row->level     = level;
    // Says that the row was not shown before the pass. Unless matching finds a former row for it,
    // the row goes out as an insert.
    row->oldOutput = -1;
    // `beginChangedColumns` skips 0 when it numbers a pass, so this stamp does not read as current
    // in any pass.
    row->changedPass = 0;
    return row;
}

RelationalTableTransformer::EvaluationResult *
RelationalTableTransformer::newResult(Row *owner, Column *column)
{
    EvaluationResult *result = new (d_resultPool.allocate()) EvaluationResult();
    result->table    = nullptr;
    result->selector = 0;
    result->handle   = nullptr;
    result->column   = column;
    // `rows[p]` is the first row that shows entry `p`. `rows[0]` is also the owner, which decides
    // who releases the result, so the list must keep at least one element until then.
    result->rows.assign(1, owner);
    result->reevaluated = true;
    ++d_liveResults;
    return result;
}

void RelationalTableTransformer::dropTableUser(EvaluationResult *result)
{
    // A lazy result that has not been read has no table and stands in no list.
    if (result->table) {
        removeTableUser(result->table, result);
    }
}

void RelationalTableTransformer::addTableUser(const RelationResultTable *table,
                                              EvaluationResult *result) const
{
    // A new key starts with a null head, so its first user ends up with both links null. The
    // result goes to the front, which needs no walk through the list.
    EvaluationResult *&first = d_tableUsers[table];
    result->previousUser = nullptr;
    result->nextUser     = first;
    if (first) {
        first->previousUser = result;
    }
    first = result;
}

void RelationalTableTransformer::removeTableUser(const RelationResultTable *table,
                                                 EvaluationResult *result) const
{
    auto found = d_tableUsers.find(table);
    if (found == d_tableUsers.end()) {
        return;
    }
    EvaluationResult *const before = result->previousUser;
    EvaluationResult *const after  = result->nextUser;
    // Without a predecessor the result must be the head. If it is not, it is in no list of this
    // table, and unlinking it would cut off the real users.
    if (!before && found->second != result) {
        return;  // not among the users
    }
    if (before) {
        before->nextUser = after;
    }
    else {
        found->second = after;
    }
    if (after) {
        after->previousUser = before;
    }
    result->previousUser = nullptr;
    result->nextUser     = nullptr;
    if (found->second) {
        return;
    }
    d_tableUsers.erase(found);
    // A pending table the view no longer holds may be destroyed before its
    // change is sent: it is not awaited any more.
    if (d_pendingTables.erase(table) && !isSomethingPending()) {
        // Only noted here, since this can happen in the middle of a pass. `emitAndResume` looks at
        // the flag once the event is out.
        d_pendingEnded = true;
    }
}

void RelationalTableTransformer::releaseResult(EvaluationResult *result)
{
    // The result leaves the table's users before the server gets the handle back: at the last
    // reference the table is destroyed, and `d_tableUsers` would be left with a key for it.
    dropTableUser(result);
    if (result->handle) {
        result->column->server->release(result->handle);
    }
    result->table  = nullptr;
    result->handle = nullptr;
    result->rows.clear();
    --d_liveResults;
    result->~EvaluationResult();
    d_resultPool.deallocate(result);
}

void RelationalTableTransformer::releaseRow(Row *row)
{
    // A row owns the results it is the first row of; the others belong to
    // the rows it was expanded from.
    for (Cell &cell : row->cells) {
        if (cell.result && cell.result->rows[0] == row) {
            releaseResult(cell.result);
        }
        cell = Cell();
    }
    row->~Row();
    d_rowPool.deallocate(row);
}

// ---------------------------------------------------------------------------
// evaluation and expansion

bool RelationalTableTransformer::isLazy(const Column &column) const
{
    const int all = d_numBaseColumns + column.index;
    // A fixed count settles the number of rows without a table, and a column that no server reads
    // affects no other result. Evaluation can therefore wait until a cell is read.
    return column.fixedCount >= 0 && d_dependents[all].empty();
}

// Asks the server for the result of the owner row and brings the user lists in step. The previous
// handle goes along, so the server swaps the reference itself and nothing is released here. The
// method is const because reading a lazy cell also leads here.
bool RelationalTableTransformer::evaluate(EvaluationResult *result) const
{
    RelationalRowTable               rowTable(this, result->rows[0]);
    const RelationResultTable *const previousTable  = result->table;
    void *const                      previousHandle = result->handle;
    const RelationResultTable       *table          = previousTable;
    int                              selector       = result->selector;
    void *handle = result->column->server->evaluate(
        &table, &selector, previousHandle, RowRef{&rowTable, 0},
        const_cast<RelationalTableTransformer *>(this));
    const bool changed = !previousTable || handle != previousHandle
                         || table != previousTable;
    if (changed) {
        // The old pointer serves only as a key from here on. The call above may have dropped the
        // last reference, and the table may be gone.
        if (previousTable) {
            removeTableUser(previousTable, result);
        }
        if (table) {
            addTableUser(table, result);
        }
    }
    result->table    = table;
    result->selector = selector;
    result->handle   = handle;
    const int fixed  = result->column->fixedCount;
    const int count  = fixed >= 0 ? fixed : table ? table->numRows() : 0;
    // The length is the entry count but at least 1, so that the owner in `rows[0]` survives an
    // empty result: counts of 0, 1 and 3 give lengths 1, 1 and 3. Elements after the first may
    // still name former rows until `expand` fills them.
    result->rows.resize(std::size_t(std::max(count, 1)), nullptr);
    result->reevaluated = changed;
    return changed;
}

int RelationalTableTransformer::multiplicity(const Cell &cell) const
{
    const Column &column = *cell.result->column;
    // A fixed count holds even without a table, which lets a lazy column expand unevaluated. With
    // a varying count, no table means no entries, and the row is hidden.
    if (column.fixedCount >= 0) {
        return column.fixedCount;
    }
    return cell.result->table ? cell.result->table->numRows() : 0;
}

// Expands `row` over the columns from `column` on, depth first. The given row takes entry 0, and
// one new row is made for each further entry and expanded over the later columns. Two columns with
// 2 and 3 entries give (0,0), (0,1), (0,2), (1,0), (1,1), (1,2): the first is `row` itself, and
// the other five go to `created` in this order. Going from left to right means that a server
// reading a relational column to its left finds it evaluated.
void RelationalTableTransformer::expand(Row                     *row,
                                        int                      column,
                                        std::pmr::vector<Row *> *created)
{
    const int columns = int(d_relationalColumns.size());
    if (column >= columns) {
        return;
    }
    Cell &cell = row->cells[column];
    // The first row of a block still has its results from the previous expansion, so the server is
    // given the previous handle. A newly made row has an empty cell here and gets a result of its
    // own.
    if (!cell.result) {
        cell.result = newResult(row, d_relationalColumns[column]);
    }
    cell.position            = 0;
    EvaluationResult *result = cell.result;
    if (isLazy(*result->column)) {
        // Evaluated again when one of its cells is read.
        if (result->handle) {
            dropTableUser(result);
            result->column->server->release(result->handle);
            result->table  = nullptr;
            result->handle = nullptr;
        }
        // The rows are laid out by the fixed count although there is no table yet, so the list
        // needs its full length now.
        result->rows.resize(std::size_t(std::max(result->column->fixedCount,
                                                 1)),
                            nullptr);
    }
    else {
        evaluate(result);
    }
    const int m = multiplicity(cell);
    if (m == 0) {
        // An empty result takes the row out of the output but not out of the block, whose first
        // row must remain for the next expansion. The later columns are not evaluated, and the
        // results this row owns there are released because nothing would show them.
        row->hidden = true;
        for (int c = column + 1; c < columns; ++c) {
            Cell &later = row->cells[c];
            if (later.result && later.result->rows[0] == row) {
                releaseResult(later.result);
            }
            later = Cell();
        }
        return;
    }
    // Cleared before the later columns are expanded, because one of them may hide the row again.
    row->hidden = false;
    if (column > 0) {
        const Cell &before = row->cells[column - 1];
        // Two columns with the same table and the same owner move through the entries together,
        // each with its own selector. For 3 entries the rows are (0,0), (1,1), (2,2) and not nine
        // combinations. The call for the column where the group starts makes the rows for the
        // whole group.
        if (before.result && result->table
            && before.result->table == result->table
            && before.result->rows[0] == row) {
            // Shares the expansion of the column before.
            cell.position = before.position;
            expand(row, column + 1, created);
            return;
        }
    }

    // The columns after this one that show the same result table of the
    // same owner share its expansion.
    int groupEnd = column + 1;
    expand(row, column + 1, created);
    while (groupEnd < columns && !row->hidden) {
        // The group ends at the first column with another table or another owner. If columns 1, 2
        // and 3 show one table and column 4 another, `groupEnd` starts at 2 and stops at 4.
        const Cell &next = row->cells[groupEnd];
        if (!next.result || !next.result->table || !result->table
            || next.result->table != result->table
            || next.result->rows[0] != row) {
            break;
        }
        ++groupEnd;
    }
    result->rows[0] = row;
    for (int p = 1; p < m; ++p) {
        Row *entry = newRow(row->baseRow, row, column);
        // In the columns before this one and in the group, the new row points to the results `row`
        // shows without owning them: their `rows[0]` stays `row` or a row above it. From
        // `groupEnd` on it gets results of its own.
        for (int c = 0; c < column; ++c) {
            entry->cells[c] = row->cells[c];
        }
        entry->cells[column] = Cell{result, p};
        for (int c = column + 1; c < groupEnd; ++c) {
            entry->cells[c] = Cell{row->cells[c].result, p};
            row->cells[c].result->rows[p] = entry;
        }
        result->rows[p] = entry;
        // Added before its own expansion, so that a row stands ahead of the rows made from it.
        // Releasing a block from back to front relies on this order.
        created->push_back(entry);
        expand(entry, groupEnd, created);
    }
}

// Frees the row object but only collects the results it owns, where `releaseRow` gives them back
// at once.
void RelationalTableTransformer::detachRow(Row *row, Deferred *deferred)
{
    for (Cell &cell : row->cells) {
        if (cell.result && cell.result->rows[0] == row) {
            deferred->push_back(cell.result);
        }
        cell = Cell();
    }
    row->~Row();
    d_rowPool.deallocate(row);
}

void RelationalTableTransformer::rebuildBlock(Block *block, Deferred *deferred)
{
    // The results of the former rows are released only after the new
    // expansion, so a table they showed cannot be freed and its address
    // taken by a new result while the rows are being matched.
    Row *primary = block->rows[0];
    // The index is tested before it is decremented: with 3 rows the loop handles 2 and 1 and
    // leaves 0, the first row, whose results are evaluated again in place.
    for (std::size_t i = block->rows.size(); i-- > 1;) {
        detachRow(block->rows[i], deferred);
    }
    block->rows.resize(1);
    for (Cell &cell : primary->cells) {
        if (cell.result) {
            // Clears the mark of an earlier evaluation, which would make a result look replaced.
            // `evaluate` sets it anew for the results it asks about.
            cell.result->reevaluated = false;
        }
    }
    std::pmr::vector<Row *> created(deferred->get_allocator().resource());
    expand(primary, 0, &created);
    block->rows.insert(block->rows.end(), created.begin(), created.end());
}

// ---------------------------------------------------------------------------
// catalogue and visibility

void RelationalTableTransformer::rebuildCatalogue()
{
    const int base       = d_base->numColumns();
    d_numBaseColumns     = base;
    const int relational = int(d_relationalColumns.size());
    // Columns have two numberings. In all-column order the base comes first and then each
    // relational column, shown or not, while `d_outputColumns` lists the shown ones. With 3 base
    // columns that are not shown and two relational columns of which only the second is visible,
    // the relational columns are 3 and 4, and `d_outputColumns` is {4}.
    d_columnInfos.assign(std::size_t(base + relational), tukp::ColumnInfo());
    d_allColumnIndex.clear();
    d_outputColumnIndex.clear();
    for (int i = 0; i < base; ++i) {
        d_columnInfos[i] = d_base->columnInfo(i);
        // `emplace` keeps the first entry of a repeated name, so among equal base names the lowest
        // index is found.
        d_allColumnIndex.emplace(std::string(d_columnInfos[i].name), i);
    }
    for (int j = 0; j < relational; ++j) {
        d_columnInfos[base + j].name = d_relationalColumns[j]->name;
        d_allColumnIndex.emplace(d_relationalColumns[j]->name, base + j);
    }
    d_outputColumns.clear();
    if (d_showBaseColumns) {
        for (int i = 0; i < base; ++i) {
            d_outputColumnIndex.emplace(std::string(d_columnInfos[i].name),
                                        int(d_outputColumns.size()));
            d_outputColumns.push_back(i);
        }
    }
    for (int j = 0; j < relational; ++j) {
        if (d_relationalColumns[j]->visible) {
            d_outputColumnIndex.emplace(d_relationalColumns[j]->name,
                                        int(d_outputColumns.size()));
            d_outputColumns.push_back(base + j);
        }
    }
    // Holds, for each column in all-column order, the relational columns whose servers read it. A
    // server may read relational columns too: with 3 base columns, reading column 3 makes it
    // depend on relational column 0.
    d_dependents.assign(std::size_t(base + relational), std::set<int>());
    // The names and infos above must be complete by now, since servers look them up through this
    // table. It has no row, so a value read from it is null, and it ceases to exist when this
    // function returns.
    RelationalRowTable noRow(this, nullptr);
    for (int j = 0; j < relational; ++j) {
        RelationalServer &server = *d_relationalColumns[j]->server;
        server.bindSource(noRow);
        std::vector<int> read;
        server.appendSourceColumns(&read);
        for (int d : read) {
            // An index outside the columns, such as the -1 of a failed name lookup, is dropped; it
            // would otherwise reach past the ends of `d_dependents`.
            if (d >= 0 && d < base + relational) {
                d_dependents[d].insert(j);
            }
        }
    }
}

void RelationalTableTransformer::rebuildVisibility()
{
    d_visibleRows.clear();
    d_blockOutputStart.clear();
    for (Block &block : d_blocks) {
        // Block `b` shows the output rows from `d_blockOutputStart[b]` up to, but not including,
        // `d_blockOutputStart[b + 1]`. Blocks with 2, 0 and 3 shown rows give 0, 2, 2, 5; the last
        // number, added after the loop, closes the final block.
        d_blockOutputStart.push_back(int(d_visibleRows.size()));
        for (Row *row : block.rows) {
            if (!row->hidden) {
                d_visibleRows.push_back(row);
            }
        }
    }
    d_blockOutputStart.push_back(int(d_visibleRows.size()));
}

bool RelationalTableTransformer::updateCellsOnly(const tukt::TableEvent &event)
{
    // Base cells no server reads change no row and no result: their
    // updates go out at the rows of their blocks, without a pass over the
    // view.
    if (event.changesColumns() || !event.rowDeletes.empty()
        || !event.rowMoves.empty() || !event.rowMoveRanges.empty()
        || !event.rowInserts.empty() || !d_changed.empty()) {
        // Stored result changes in `d_changed` also lead here: they need a pass that expands
        // blocks, whatever the base event holds.
        return false;
    }
    const int blocks = int(d_blocks.size());
    for (const tukt::CellRange &range : event.cellUpdates) {
        const int first = std::max(range.columnStart, 0);
        const int last  = std::min(range.columnStart + range.columnCount,
                                   d_numBaseColumns);
        for (int c = first; c < last; ++c) {
            if (!d_dependents[c].empty()) {
                return false;
            }
        }
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    for (const tukt::CellRange &range : event.cellUpdates) {
        const int first = std::max(range.columnStart, 0);
        const int last  = std::min(range.columnStart + range.columnCount,
                                   d_numBaseColumns);
        if (!d_showBaseColumns || first >= last) {
            continue;
        }
        const int end = std::min(range.rowStart + range.rowCount, blocks);
        for (int b = std::max(range.rowStart, 0); b < end; ++b) {
            const int start = d_blockOutputStart[b];
            const int count = d_blockOutputStart[b + 1] - start;
            if (count > 0) {
                // Shown base columns come first in the output, so their numbers need no mapping.
                // If the block starts at output row 4 and shows 3 rows, an update of columns 1 and
                // 2 goes out for rows 4 to 6 of the same columns.
                builder.cellUpdates.push_back(
                    tukt::CellRange{start, count, first, last - first});
            }
        }
    }
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    // Sent even when no update is left, for instance because the base columns are hidden, so that
    // an announced change is still followed by its event.
    emitProcessEvent(out);
    return true;
}

int RelationalTableTransformer::allColumnIndex(std::string_view name) const
{
    const auto found = d_allColumnIndex.find(std::string(name));
    return found == d_allColumnIndex.end() ? -1 : found->second;
}

// ---------------------------------------------------------------------------
// cell access

const kemd::Datum *
RelationalTableTransformer::allColumnValue(kemd::ManagedDatum *buffer,
                                           const Row          *row,
                                           int                 column) const
{
    if (!row) {
        buffer->assign(kemd::Datum::createNull());
        return &buffer->datum();
    }
    if (column < d_numBaseColumns) {
        return d_base->valuePtr(buffer, row->baseRow, column);
    }
    const Cell &cell = row->cells[column - d_numBaseColumns];
    // A result without a table, which is what a lazy column has after an expansion, is evaluated
    // now. Other rows showing the same result then find the table in place.
    if (cell.result && !cell.result->table) {
        evaluate(cell.result);
    }
    if (!cell.result || !cell.result->table) {
        // The text is a static array, so a reference to it stays valid after this call.
        buffer->assign(kemd::Datum::createStringRef(k_NO_RESULT,
                                                    buffer->allocator()));
        return &buffer->datum();
    }
    // A fixed count can exceed the number of entries the table holds, so the position is tested
    // before the table is read.
    if (cell.position < cell.result->table->numRows()) {
        return cell.result->table->value(buffer, cell.position,
                                         cell.result->selector);
    }
    buffer->assign(kemd::Datum::createStringRef(k_BAD_VALUE,
                                                buffer->allocator()));
    return &buffer->datum();
}

const kemd::Datum *RelationalTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    // Neither index is tested here: both must lie within the shown rows and columns, which
    // `valuePtrChecked` makes sure of.
    return allColumnValue(buffer, d_visibleRows[row], d_outputColumns[column]);
}

const kemd::Datum *RelationalTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        // Counted here because a call that is out of range does not get to `valuePtr`, which
        // counts the others.
        tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
        return nullptr;
    }
    return valuePtr(buffer, row, column);
}

void RelationalTableTransformer::getValue(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*allColumnValue(&buffer, d_visibleRows[row],
                                   d_outputColumns[column]));
}

int RelationalTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                int                 row,
                                                int column) const
{
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

void RelationalTableTransformer::setValue(int, int, const kemd::Datum &)
{
    // A write is counted and then dropped, since the cells belong to the base and to the results.
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
}

int RelationalTableTransformer::setValueChecked(tukp::TableError *,
                                                int,
                                                int,
                                                const kemd::Datum &)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    return -1;
}

const tukp::ColumnInfo &RelationalTableTransformer::columnInfo(int column) const
{
    return d_columnInfos[d_outputColumns[column]];
}

int RelationalTableTransformer::columnIndex(std::string_view name) const
{
    const auto found = d_outputColumnIndex.find(std::string(name));
    return found == d_outputColumnIndex.end() ? -1 : found->second;
}

// ---------------------------------------------------------------------------
// columns

int RelationalTableTransformer::addColumn(
    std::string_view                    name,
    bool                                visible,
    kyrma::ManagedPtr<RelationalServer> server)
{
    return insertColumn(numRelationalColumns(), name, visible,
                        std::move(server));
}

int RelationalTableTransformer::insertColumn(
    int                                 index,
    std::string_view                    name,
    bool                                visible,
    kyrma::ManagedPtr<RelationalServer> server)
{
    if (index < 0 || index > numRelationalColumns() || !server
        || allColumnIndex(name) >= 0) {
        // A name counts as taken even if its column is not shown, because the lookup covers all
        // columns. An index equal to the number of relational columns is accepted and appends.
        KIVL_LOGF_WARN("a relational column was refused (index %d of %d, "
                       "or its name is taken)",
                       index, numRelationalColumns());
        return -1;  // `server` is destroyed on return
    }
    // Every block is expanded again over the new column.
    snapshotOutputs();
    for (Block &block : d_blocks) {
        for (Row *row : block.rows) {
            // The empty cell keeps a row's cells in step with the columns and also steers the
            // matching. As it has no former result, a shown row lives on as the row at entry 0 of
            // the new column: if the column has 3 entries, one row becomes three, of which two are
            // inserts.
            row->cells.insert(row->cells.begin() + index, Cell());
        }
        block.dirty = true;
    }
    Column *column     = d_columnPool.getObject();
    column->name       = std::string(name);
    column->server     = std::move(server);
    column->visible    = visible;
    column->fixedCount = column->server->fixedResultCount();
    d_relationalColumns.insert(d_relationalColumns.begin() + index, column);
    for (int j = 0; j < numRelationalColumns(); ++j) {
        // Columns to the right of the new one move up by one. `isLazy` finds a column's dependents
        // through this number, so it must be right before the blocks are expanded.
        d_relationalColumns[j]->index = j;
    }
    rebuildCatalogue();

    tukt::TableEvent columnPart;
    tukt::IndexRange inserted{0, 1};
    // The output position is known only once `rebuildCatalogue` has run. A hidden column leaves
    // the column part empty, yet the pass is still needed, because its entry count can multiply or
    // hide rows.
    if (visible) {
        inserted.position = columnIndex(name);
        columnPart.columnInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);
    }
    // Each row evaluates the new column and may show it changed.
    finishPass(&columnPart, d_blocks.size());
    return 0;
}

// ---------------------------------------------------------------------------
// the pending protocol

void RelationalTableTransformer::markPendingOnce()
{
    // The check sees the waits recorded so far, so callers come here before they record their own;
    // the other way round the announcement would be skipped. Later waits join the one already
    // announced.
    if (!isSomethingPending()) {
        announceEventPending();
    }
}

void RelationalTableTransformer::setEventPending(const tukp::Table *)
{
    setPending(true);
    markPendingOnce();
    d_basePending = true;
}

void RelationalTableTransformer::resultsPending(
    tukt::Span<const RelationResultTable *> tables)
{
    markPendingOnce();
    d_pendingTables.insert(tables.begin(), tables.end());
}

void RelationalTableTransformer::serverPending(const RelationalServer *server,
                                               bool                    pending)
{
    int column = 0;
    for (int j = 0; j < numRelationalColumns(); ++j) {
        if (d_relationalColumns[j]->server.get() == server) {
            column = j;
        }
    }
    const auto listed = std::find(d_pendingColumns.begin(),
                                  d_pendingColumns.end(), column);
    // A column is listed once, however often its server says that it is pending, so a single
    // `false` ends its wait.
    if (pending && listed == d_pendingColumns.end()) {
        markPendingOnce();
        d_pendingColumns.push_back(column);
    }
    else if (!pending && listed != d_pendingColumns.end()) {
        d_pendingColumns.erase(listed);
        if (!isSomethingPending()) {
            // Sends what was stored during the wait, or an empty event when the wait came to
            // nothing.
            runUpdatePass(nullptr);
        }
    }
}

void RelationalTableTransformer::resultsChanged(
    tukt::Span<RelationResultChange> changes)
{
    for (const RelationResultChange &change : changes) {
        d_pendingTables.erase(change.table);
    }
    if (!changes.empty()) {
        // A server may have announced a change without naming a result. Now it has named one, so
        // the columns that show the first changed table are no longer waited for.
        const auto users = d_tableUsers.find(changes[0].table);
        if (users != d_tableUsers.end()) {
            for (const EvaluationResult *result = users->second; result;
                 result = result->nextUser) {
                const int index = result->column->index;
                d_pendingColumns.erase(std::remove(d_pendingColumns.begin(),
                                                   d_pendingColumns.end(),
                                                   index),
                                       d_pendingColumns.end());
            }
        }
    }
    // Stored even when nothing else is awaited, because the pass takes result changes from
    // `d_changed` alone.
    storeChanges(changes);
    if (!isSomethingPending()) {
        runUpdatePass(nullptr);
    }
}

void RelationalTableTransformer::storeChanges(
    tukt::Span<RelationResultChange> changes)
{
    // The pass re-expands the blocks that use a changed table and follows
    // its entries through the records, kept in arrival order.
    for (const RelationResultChange &change : changes) {
        ChangedTable &stored = d_changed[change.table];
        ResultRecord  record;
        // The spans are copied, since the pass may run long after this call has returned.
        record.rowDeletes.assign(change.rowDeletes.begin(),
                                 change.rowDeletes.end());
        record.rowMoves.assign(change.rowMoves.begin(), change.rowMoves.end());
        record.rowInserts.assign(change.rowInserts.begin(),
                                 change.rowInserts.end());
        record.cellUpdates.assign(change.cellUpdates.begin(),
                                  change.cellUpdates.end());
        stored.records.push_back(std::move(record));
    }
}

void RelationalTableTransformer::storeBaseEvent(const tukt::TableEvent &event)
{
    // Successive base events compose: the stored change is the one from
    // the state the view shows to the base's current state.
    if (!d_hasStoredEvent) {
        // The base is already in its new state, so the sizes before the event are worked back: 10
        // rows now, after an event that added 3, mean that the stored change starts from 7.
        d_storedEvent.reset(d_base->numRows() - event.rowCountChange(),
                            d_base->numColumns() - event.columnCountChange());
        d_hasStoredEvent = true;
    }
    // Cell updates come last because they are given in the numbering that holds after the event's
    // column and row changes.
    d_storedEvent.applyColumnChanges(event);
    d_storedEvent.applyRowChanges(event);
    d_storedEvent.addCellUpdates(event);
}

void RelationalTableTransformer::processEvent(const tukp::Table *,
                                              const tukt::TableEvent &event)
{
    setPending(false);
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, event);

    // The base has delivered, but a result or a server may still be awaited. The event is then
    // only stored, and `resultsChanged` or `serverPending` starts the pass later.
    const bool waiting = !d_pendingTables.empty() || !d_pendingColumns.empty();
    const tukt::TableEvent *direct = nullptr;
    if (!event.isEmpty()) {
        // The other waits may have ended while the base was still pending, which leaves an event
        // stored here. The new event is added to it, so that one pass covers both in order.
        if (waiting || d_hasStoredEvent) {
            storeBaseEvent(event);
        }
        else {
            direct = &event;
        }
    }
    // Cleared before the pass, since `emitAndResume` may ask whether something is still pending.
    d_basePending = false;
    if (!waiting) {
        runUpdatePass(direct);
    }
}

// ---------------------------------------------------------------------------
// the update pass

void RelationalTableTransformer::snapshotOutputs()
{
    // Shown rows are numbered from 0 in block order: shown, hidden, shown gives 0, -1, 1. The
    // numbers must be taken before a block changes, because the row part of the event is computed
    // from them.
    int output = 0;
    for (Block &block : d_blocks) {
        for (Row *row : block.rows) {
            row->oldOutput = row->hidden ? -1 : output++;
        }
    }
    d_oldVisible = output;
}

void RelationalTableTransformer::runUpdatePass(const tukt::TableEvent *direct)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    tukt::TableEvent                      event;
    if (direct) {
        // `applyBaseEvent` replays deletes, moves and inserts and does not look at
        // `rowMoveRanges`, so a direct event is first brought to that form.
        tukxi::MoveFormUtil::toTripleForm(*direct, &builder);
        builder.event(&event);
    }
    else if (d_hasStoredEvent) {
        d_storedEvent.buildEvent(&builder);
        builder.event(&event);
        d_hasStoredEvent = false;
    }
    // Tried before anything is changed, because it needs the layout and the dependents as they
    // were and leaves both alone.
    if (updateCellsOnly(event)) {
        return;
    }
    // Without row or column changes the blocks keep their places: only
    // the blocks the change touches need a look.
    const bool cellsOnly = !d_plainPasses && !event.changesColumns()
                           && !relationalEventMovesRows(event);
    if (!cellsOnly) {
        // Deletes free rows and moves reorder them, so the old positions are recorded first. A
        // cell pass reads them from the layout later, and for the touched blocks alone.
        snapshotOutputs();
    }
    // The base goes first: deleted blocks give up their results and so leave the user lists, and
    // the moved rows get their new `baseRow`, which `markChangedTables` uses as an index into
    // `d_blocks`.
    applyBaseEvent(event);
    markChangedTables();
    if (cellsOnly) {
        finishCellPass();
        return;
    }
    // While the base columns are hidden, a change of them leaves the output columns as they are
    // and must not appear in the event.
    const bool columnsShown = d_showBaseColumns && event.changesColumns();
    finishPass(columnsShown ? &event : nullptr);
}

void RelationalTableTransformer::applyBaseEvent(const tukt::TableEvent &event)
{
    if (event.changesColumns()) {
        // Done before the rest, since the cell updates below use the new column numbers and the
        // new `d_dependents`.
        rebuildCatalogue();
        if (numRelationalColumns() > 0) {
            for (Block &block : d_blocks) {
                block.dirty = true;
            }
        }
    }
    for (const tukt::IndexRange &range : event.rowDeletes) {
        const auto first = d_blocks.begin() + range.position;
        for (auto it = first; it != first + range.count; ++it) {
            // From back to front, so that a result outlives the rows that show it without owning
            // it.
            for (auto row = it->rows.rbegin(); row != it->rows.rend(); ++row) {
                releaseRow(*row);
            }
        }
        // The ranges are erased one after another, so a later range counts in what the earlier
        // ones left. Deleting one block at 1 and then one at 2 from the blocks 0, 1, 2, 3 removes
        // blocks 1 and 3.
        d_blocks.erase(first, first + range.count);
    }
    tukxi::PermutationUtil::applyMoves(&d_blocks, event.rowMoves);
    for (const tukt::IndexRange &range : event.rowInserts) {
        d_blocks.insert(d_blocks.begin() + range.position,
                        std::size_t(range.count), Block());
        for (int k = 0; k < range.count; ++k) {
            Block &block = d_blocks[range.position + k];
            block.isNew  = true;
            // The base row 0 is a placeholder: the loop below numbers all rows again whenever
            // there are inserts.
            block.rows.push_back(newRow(0, nullptr, -1));
        }
    }
    const int blocks = int(d_blocks.size());
    if (relationalEventMovesRows(event)) {
        for (int b = 0; b < blocks; ++b) {
            for (Row *row : d_blocks[b].rows) {
                row->baseRow = b;
            }
        }
    }
    for (const tukt::CellRange &range : event.cellUpdates) {
        const int first = std::max(range.columnStart, 0);
        const int last  = std::min(range.columnStart + range.columnCount,
                                   d_numBaseColumns);
        if (first >= last) {
            continue;
        }
        bool read = false;
        for (int c = first; c < last; ++c) {
            read = read || !d_dependents[c].empty();
        }
        const int end = std::min(range.rowStart + range.rowCount, blocks);
        for (int b = std::max(range.rowStart, 0); b < end; ++b) {
            Block &block = d_blocks[b];
            if (read) {
                // A server reads an updated cell, so the block's results may come out different
                // and must be evaluated again. An update that no server reads only has to be
                // announced.
                block.dirty = true;
            }
            // The rows of a new block go out as inserts, so they need no cell updates.
            if (d_showBaseColumns && !block.isNew) {
                block.baseUpdates.emplace_back(first, last - first);
            }
            if (read || d_showBaseColumns) {
                // The same block may be listed repeatedly here; `finishCellPass` sorts the list
                // and removes the repeats.
                d_touchedBlocks.push_back(b);
            }
        }
    }
}

void RelationalTableTransformer::markChangedTables()
{
    for (const auto &[table, change] : d_changed) {
        // Looked up by address before the pointer is followed, because a table without users may
        // already be destroyed.
        const auto users = d_tableUsers.find(table);
        if (users == d_tableUsers.end()) {
            continue;  // no row shows it
        }
        for (const EvaluationResult *result = users->second; result;
             result = result->nextUser) {
            // A change of the entries concerns all users of the table, while a cell update
            // concerns those whose selector it covers: a result with selector 2 is not touched by
            // an update of column 5.
            if (change.isStructural()
                || change.updatesColumn(result->selector)) {
                // The owner in `rows[0]` is present for the whole life of a result, and its
                // `baseRow` is the number of the block.
                const int block       = result->rows[0]->baseRow;
                d_blocks[block].dirty = true;
                d_touchedBlocks.push_back(block);
            }
        }
        buildEntryMap(table, change);
    }
    d_changed.clear();
}

bool RelationalTableTransformer::ChangedTable::isStructural() const
{
    for (const ResultRecord &record : records) {
        if (!record.rowDeletes.empty() || !record.rowMoves.empty()
            || !record.rowInserts.empty()) {
            return true;
        }
    }
    return false;
}

bool RelationalTableTransformer::ChangedTable::updatesColumn(int column) const
{
    for (const ResultRecord &record : records) {
        for (const tukt::CellRange &range : record.cellUpdates) {
            if (spansColumn(range, column)) {
                return true;
            }
        }
    }
    return false;
}

// Follows the entries of one table through its stored records and keeps the new position of each
// former entry and the updated columns of each current one. Say a table of 4 entries loses entry 1
// and then gains one at position 0. The list goes from 0 1 2 3 to 0 2 3 to -1 0 2 3, so `newOfOld`
// becomes {1, -1, 2, 3}.
void RelationalTableTransformer::buildEntryMap(const RelationResultTable *table,
                                               const ChangedTable        &change)
{
    // Each current entry's former position (-1: inserted), found by
    // replaying the records from the count the table had before them.
    struct Entry {
        int                              former;
        std::vector<std::pair<int, int>> updated;
    };
    // The table already has its new size, so the former one is worked back: 5 entries now, after 2
    // inserts and 1 delete, were 5 - 2 + 1 = 4.
    int formerCount = table->numRows();
    for (const ResultRecord &record : change.records) {
        for (const tukt::IndexRange &range : record.rowInserts) {
            formerCount -= range.count;
        }
        for (const tukt::IndexRange &range : record.rowDeletes) {
            formerCount += range.count;
        }
    }
    if (formerCount < 0) {
        return;  // inconsistent records: every block is matched as changed
    }
    std::vector<Entry> entries;
    for (int i = 0; i < formerCount; ++i) {
        entries.push_back(Entry{i, {}});
    }
    const auto inRange = [&entries](int position, int count) {
        // The signs are tested first, and the sum is formed in `std::size_t`, where two large
        // `int` values cannot overflow.
        return position >= 0 && count >= 0
               && std::size_t(position) + std::size_t(count) <= entries.size();
    };
    for (const ResultRecord &record : change.records) {
        for (const tukt::IndexRange &range : record.rowDeletes) {
            if (!inRange(range.position, range.count)) {
                return;
            }
            entries.erase(entries.begin() + range.position,
                          entries.begin() + range.position + range.count);
        }
        for (tukt::IndexMove move : record.rowMoves) {
            // The check works on a normalized copy; the moves applied below are the ones in the
            // record.
            tukt::IndexMove::normalize(&move);
            if (!inRange(move.position, move.count) || move.destination < 0) {
                return;
            }
        }
        tukxi::PermutationUtil::applyMoves(
            &entries, tukt::Span<tukt::IndexMove>(record.rowMoves));
        for (const tukt::IndexRange &range : record.rowInserts) {
            // Testing with a count of 0 checks the position alone, so an insert at the very end,
            // where the position equals the size, is accepted.
            if (!inRange(range.position, 0) || range.count < 0) {
                return;
            }
            entries.insert(entries.begin() + range.position,
                           std::size_t(range.count), Entry{-1, {}});
        }
        for (const tukt::CellRange &range : record.cellUpdates) {
            const int end = std::min<int>(range.rowStart + range.rowCount,
                                          int(entries.size()));
            for (int p = std::max(range.rowStart, 0); p < end; ++p) {
                // Kept with the entry and not by position, so that a move or an insert in a later
                // record carries the update along.
                entries[p].updated.emplace_back(range.columnStart,
                                                range.columnCount);
            }
        }
    }
    if (int(entries.size()) != table->numRows()) {
        return;
    }
    EntryMap &map = d_entryMaps[table];
    // A former entry that does not turn up in the final list was deleted and keeps the -1.
    map.newOfOld.assign(std::size_t(formerCount), -1);
    map.updatedColumns.assign(entries.size(), {});
    for (int p = 0; p < int(entries.size()); ++p) {
        if (entries[p].former >= 0) {
            map.newOfOld[entries[p].former] = p;
        }
        map.updatedColumns[p] = std::move(entries[p].updated);
    }
}

bool RelationalTableTransformer::sameResult(const FormerCell       &former,
                                            const EvaluationResult *now) const
{
    // A cell that had no result, as after a column insert, or that has no table now, counts as
    // showing something else.
    if (!former.result || !now || !now->table) {
        return false;
    }
    if (now == former.result) {
        // Evaluated again in place: the same only when the server kept it.
        return !now->reevaluated && now->table == former.table;
    }
    // Another evaluation that the server answered with the table the row
    // showed (still held by the former result, so the address is its own).
    return former.table && now->table == former.table;
}

// Here `position` counts in the table as it was before the pass, whereas `entryUpdated` takes a
// position after it. For a changed table, a deleted entry and a position beyond the former count
// both give -1.
int RelationalTableTransformer::entryAfterPass(const RelationResultTable *table,
                                               int position) const
{
    const auto found = d_entryMaps.find(table);
    if (found == d_entryMaps.end()) {
        return position;  // the table did not change
    }
    const std::vector<int> &newOfOld = found->second.newOfOld;
    return position >= 0 && position < int(newOfOld.size()) ? newOfOld[position]
                                                            : -1;
}

bool RelationalTableTransformer::entryUpdated(const RelationResultTable *table,
                                              int position,
                                              int selector) const
{
    const auto found = d_entryMaps.find(table);
    if (found == d_entryMaps.end() || position < 0
        || position >= int(found->second.updatedColumns.size())) {
        return false;
    }
    for (const auto &[start, count] : found->second.updatedColumns[position]) {
        if (selector >= start && selector < start + count) {
            return true;
        }
    }
    return false;
}

void RelationalTableTransformer::beginChangedColumns()
{
    // Raising the number outdates the stamps of all rows at once, so the store can be emptied
    // without visiting a row.
    ++d_pass;
    if (d_pass == 0) {
        // Wrapped: no row may keep a stamp that reads as current.
        for (Block &block : d_blocks) {
            for (Row *row : block.rows) {
                row->changedPass = 0;
            }
        }
        d_pass = 1;
    }
    d_changedStore.clear();
}

// The columns of all rows lie one after another in `d_changedStore`, and a row keeps its part as a
// start and a count. With 3 numbers stored already, the columns {0, 2} get start 3 and count 2.
void RelationalTableTransformer::noteChangedColumns(Row                    *row,
                                                    const std::vector<int> &columns)
{
    row->changedPass  = d_pass;
    row->changedStart = int(d_changedStore.size());
    row->changedCount = int(columns.size());
    d_changedStore.insert(d_changedStore.end(), columns.begin(), columns.end());
}

// Finds the former row that each rebuilt row continues and takes over its output number. Column by
// column, both groups are split by the entry they show, so two rows are paired when their entries
// agree in all columns. Say one column showed entries 0, 1, 2 and entry 1 was deleted: the former
// rows of entries 0 and 2 now belong to entries 0 and 1, so the second rebuilt row gets the number
// of the third former row, and the row of entry 1 stays unpaired.
void RelationalTableTransformer::matchRows(const FormerRows        &former,
                                           std::vector<RebuiltRow> *rebuilt,
                                           const Group             &formerGroup,
                                           const Group             &rebuiltGroup,
                                           int                      column,
                                           std::vector<int>        *changed)
{
    // Every row of a group shows the same result in `column` (the rows of
    // one entry's sub-block), so the group's two results are compared once.
    if (column == numRelationalColumns()) {
        // Both groups have agreed in all relational columns, so their first elements are paired.
        // `changed` holds the columns whose cells differ along this path.
        RebuiltRow &row = (*rebuilt)[rebuiltGroup.front()];
        row.oldOutput   = former.outputs[formerGroup.front()];
        if (!changed->empty()) {
            noteChangedColumns(row.row, *changed);
        }
        return;
    }
    const FormerCell       &first = former.cell(formerGroup.front(), column);
    const EvaluationResult *now   =
        (*rebuilt)[rebuiltGroup.front()].row->cells[column].result;
    // The tables of a lazy column are not compared, since after an expansion it has none. Its
    // entry count is fixed, so former and new rows are paired by position.
    const bool lazy = isLazy(*d_relationalColumns[column]);
    const bool same = lazy || sameResult(first, now);
    // The target of the former row at `index`: the entry it shows after
    // the pass, -1 for none.
    const auto targetOf = [&](int index) {
        const int position = former.cell(index, column).position;
        // When the result was replaced, only the row at entry 0 lives on, with an updated cell.
        // Former rows at other entries become deletes, and the rebuilt ones there become inserts.
        return lazy   ? position
               : same ? entryAfterPass(first.table, position)
                      : (position == 0 ? 0 : -1);
    };
    // A lazy cell is evaluated again when read, another result shows
    // other values, an updated entry its new ones.
    const auto matchEntry = [&](int position, const Group &formerPart,
                                const Group &rebuiltPart) {
        const bool cellChanged =
            lazy || !same || entryUpdated(now->table, position, now->selector);
        if (cellChanged) {
            // The list describes the path taken through the columns. The column is taken off again
            // after the recursion, so that the next entry starts from the same list.
            changed->push_back(column);
        }
        matchRows(former, rebuilt, formerPart, rebuiltPart, column + 1,
                  changed);
        if (cellChanged) {
            changed->pop_back();
        }
    };
    if (formerGroup.size() == 1 && rebuiltGroup.size() == 1) {
        // A row of a one-row group: matched when it shows the entry its
        // former row goes to.
        const int target = targetOf(formerGroup.front());
        if (target >= 0
            && (*rebuilt)[rebuiltGroup.front()].row->cells[column].position
                   == target) {
            matchEntry(target, formerGroup, rebuiltGroup);
        }
        return;
    }

    // The former rows by the entry they show after the pass, and the
    // rebuilt rows showing one of those entries, each in group order.
    std::pmr::memory_resource *memory = formerGroup.get_allocator().resource();
    using Keyed = std::pair<int, int>;  // entry, index
    std::pmr::vector<Keyed> formers(memory);
    std::pmr::vector<Keyed> rebuilts(memory);
    for (int index : formerGroup) {
        const int target = targetOf(index);
        if (target >= 0) {
            formers.emplace_back(target, index);
        }
    }
    const auto byEntry = [](const Keyed &lhs, const Keyed &rhs) {
        return lhs.first < rhs.first;
    };
    // A stable sort leaves the rows of one entry in block order for the comparison of the next
    // column.
    std::stable_sort(formers.begin(), formers.end(), byEntry);
    for (int index : rebuiltGroup) {
        const int  position = (*rebuilt)[index].row->cells[column].position;
        // `byEntry` compares the entry alone, so the 0 in the key has no effect.
        const auto found    = std::lower_bound(formers.begin(), formers.end(),
                                               Keyed{position, 0}, byEntry);
        if (found != formers.end() && found->first == position) {
            rebuilts.emplace_back(position, index);
        }
    }
    std::stable_sort(rebuilts.begin(), rebuilts.end(), byEntry);

    Group formerPart(memory);
    Group rebuiltPart(memory);
    auto  nextRebuilt = rebuilts.begin();
    // Both lists are sorted by entry, and `rebuilts` holds no entry that `formers` lacks, so one
    // walk over the two is enough. When a former entry has no rebuilt row, its rows stay unpaired
    // and become deletes.
    for (auto at = formers.begin(); at != formers.end();) {
        const int position = at->first;
        formerPart.clear();
        for (; at != formers.end() && at->first == position; ++at) {
            formerPart.push_back(at->second);
        }
        rebuiltPart.clear();
        for (; nextRebuilt != rebuilts.end() && nextRebuilt->first == position;
             ++nextRebuilt) {
            rebuiltPart.push_back(nextRebuilt->second);
        }
        if (!rebuiltPart.empty()) {
            matchEntry(position, formerPart, rebuiltPart);
        }
    }
}

void RelationalTableTransformer::rebuildAndMatch(Block                   *block,
                                                 std::vector<RebuiltRow> *rebuilt)
{
    // The block's temporaries live on the stack: a pass over a whole view
    // rebuilds every block.
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    FormerRows former(&scratch);
    former.columns = numRelationalColumns();
    for (const Row *row : block->rows) {
        // A hidden row had no place in the output, so no new row can continue it. For a new block
        // the list stays empty, and all its shown rows become inserts.
        if (row->oldOutput < 0) {
            continue;
        }
        former.outputs.push_back(row->oldOutput);
        for (const Cell &cell : row->cells) {
            // The values are copied because `rebuildBlock` frees the later rows and changes the
            // results of the first row in place.
            former.cells.push_back(FormerCell{
                cell.result, cell.result ? cell.result->table : nullptr,
                cell.position});
        }
    }
    Deferred deferred(&scratch);
    rebuildBlock(block, &deferred);
    rebuilt->clear();
    for (Row *row : block->rows) {
        // The first row survives the rebuild and would otherwise keep its old number even when
        // matching finds no partner for it.
        row->oldOutput = -1;
        if (!row->hidden) {
            rebuilt->push_back(RebuiltRow{row, -1});
        }
    }
    if (!former.outputs.empty() && !rebuilt->empty()) {
        Group formerGroup(former.outputs.size(), 0, &scratch);
        Group rebuiltGroup(rebuilt->size(), 0, &scratch);
        for (std::size_t i = 0; i < formerGroup.size(); ++i) {
            formerGroup[i] = int(i);
        }
        for (std::size_t i = 0; i < rebuiltGroup.size(); ++i) {
            rebuiltGroup[i] = int(i);
        }
        d_matchColumns.clear();
        matchRows(former, rebuilt, formerGroup, rebuiltGroup, 0,
                  &d_matchColumns);
    }
    for (RebuiltRow &row : *rebuilt) {
        row.row->oldOutput = row.oldOutput;
    }
    for (EvaluationResult *result : deferred) {
        releaseResult(result);
    }
}

void RelationalTableTransformer::finishPass(const tukt::TableEvent *columnPart,
                                            std::size_t             expectedChanged)
{
    beginChangedColumns();
    d_changedStore.reserve(expectedChanged);
    std::vector<RebuiltRow> rebuilt;
    for (Block &block : d_blocks) {
        // A block that is passed over keeps its rows with the numbers from `snapshotOutputs`, so
        // `emitPass` finds them paired with themselves.
        if (!block.dirty && !block.isNew) {
            continue;
        }
        rebuildAndMatch(&block, &rebuilt);
    }
    emitPass(columnPart);
}

void RelationalTableTransformer::numberRowsFromLayout(int block)
{
    // The layout still shows the view before the pass, so it gives the
    // numbers `snapshotOutputs` would.
    int output = d_blockOutputStart[block];
    for (Row *row : d_blocks[block].rows) {
        row->oldOutput = row->hidden ? -1 : output++;
    }
}

bool RelationalTableTransformer::keepsPlaces(
    int                            block,
    const std::vector<RebuiltRow> &rebuilt) const
{
    // With a start of 5 and three shown rows, the numbers must read 5, 6, 7. Both 5, 7, 6 (a move)
    // and 5, -1, 7 (a replaced row) rule out patching the layout in place, and so does a different
    // row count.
    const int start = d_blockOutputStart[block];
    if (int(rebuilt.size()) != d_blockOutputStart[block + 1] - start) {
        return false;
    }
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        if (rebuilt[i].oldOutput != start + int(i)) {
            return false;
        }
    }
    return true;
}

void RelationalTableTransformer::finishCellPass()
{
    // The blocks keep their places, so only the touched ones are looked at;
    // when their visible rows also keep theirs, the event holds only cell
    // updates and the layout is patched in place, else the blocks between
    // them only shift.
    std::sort(d_touchedBlocks.begin(), d_touchedBlocks.end());
    d_touchedBlocks.erase(
        std::unique(d_touchedBlocks.begin(), d_touchedBlocks.end()),
        d_touchedBlocks.end());
    // The layout has not been touched yet, so the current count is still the one from before the
    // pass.
    d_oldVisible = numRows();
    // `rebuildAndMatch` takes the former output positions from these numbers, so they must be set
    // before the next loop.
    for (int b : d_touchedBlocks) {
        numberRowsFromLayout(b);
    }
    beginChangedColumns();
    std::vector<RebuiltRow> rebuilt;
    bool                    inPlace = true;
    for (int b : d_touchedBlocks) {
        Block &block = d_blocks[b];
        // Such a block was touched by base updates that no server reads: its rows stay, and only
        // the updates are announced.
        if (!block.dirty && !block.isNew) {
            continue;
        }
        rebuildAndMatch(&block, &rebuilt);
        // The rebuild stands outside this condition, so the remaining dirty blocks are still
        // rebuilt after one of them has lost its places.
        inPlace = inPlace && keepsPlaces(b, rebuilt);
    }
    if (inPlace) {
        emitCellPass();
    }
    else {
        emitShiftedPass();
    }
}

std::vector<int> RelationalTableTransformer::relationalOutputs() const
{
    // The output position of each relational column (-1: not shown).
    std::vector<int> outputOf(d_relationalColumns.size(), -1);
    for (int out = 0; out < numColumns(); ++out) {
        // With 3 shown base columns, a hidden relational column and a visible one after it,
        // `d_outputColumns` is {0, 1, 2, 4}, and the answer is {-1, 3}.
        const int all = d_outputColumns[out];
        if (all >= d_numBaseColumns) {
            outputOf[all - d_numBaseColumns] = out;
        }
    }
    return outputOf;
}

void RelationalTableTransformer::addCellUpdates(
    int                      output,
    const Row               *row,
    const std::vector<int>  &outputOf,
    tukt::TableEventBuilder *builder) const
{
    // The rows of a block all show the same base row, so a base update applies to each of them.
    for (const auto &[start, count] : d_blocks[row->baseRow].baseUpdates) {
        builder->cellUpdates.push_back(tukt::CellRange{output, 1, start, count});
    }
    // An older stamp belongs to a store that has been emptied since, so the start and count must
    // not be used.
    if (row->changedPass != d_pass) {
        return;
    }
    const auto first = d_changedStore.begin() + row->changedStart;
    for (auto it = first; it != first + row->changedCount; ++it) {
        const int column = *it;
        // A hidden column can change as well but has no cell in the output.
        if (outputOf[column] >= 0) {
            builder->cellUpdates.push_back(
                tukt::CellRange{output, 1, outputOf[column], 1});
        }
    }
}

void RelationalTableTransformer::emitPass(const tukt::TableEvent *columnPart)
{
    // The maps describe the changes of this pass; left in place, they would shift the entries
    // again in the next one.
    d_entryMaps.clear();
    rebuildVisibility();

    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    if (columnPart) {
        builder.columnDeletes.assign(columnPart->columnDeletes.begin(),
                                     columnPart->columnDeletes.end());
        builder.columnMoves.assign(columnPart->columnMoves.begin(),
                                   columnPart->columnMoves.end());
        builder.columnInserts.assign(columnPart->columnInserts.begin(),
                                     columnPart->columnInserts.end());
    }
    std::pmr::vector<int> mapping(&scratch);
    mapping.reserve(d_visibleRows.size());
    for (const Row *row : d_visibleRows) {
        // Gives the former output row of each new one. With 4 rows before, {0, 2, -1, 3} says that
        // former row 1 was deleted and that a row was inserted at position 2.
        mapping.push_back(row->oldOutput);
    }
    tukxi::RowPermutation permutation(&scratch);
    permutation.setMapping(d_oldVisible, mapping);
    permutation.addRowChanges(&builder);

    const std::vector<int> outputOf = relationalOutputs();
    for (int r = 0; r < int(d_visibleRows.size()); ++r) {
        const Row *row = d_visibleRows[r];
        if (row->oldOutput >= 0) {  // else inserted
            addCellUpdates(r, row, outputOf, &builder);
        }
    }
    for (Block &block : d_blocks) {
        // Reset before the event goes out, so that a later pass finds no marks left over from this
        // one.
        block.dirty = false;
        block.isNew = false;
        block.baseUpdates.clear();
    }
    emitAndResume(&builder, &scratch);
}

void RelationalTableTransformer::emitCellPass()
{
    d_entryMaps.clear();
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    const std::vector<int>                outputOf = relationalOutputs();
    for (int b : d_touchedBlocks) {
        Block &block  = d_blocks[b];
        // `d_blockOutputStart` stays as it is, because each touched block shows as many rows as
        // before from the same start.
        int    output = d_blockOutputStart[b];
        for (Row *row : block.rows) {
            if (!row->hidden) {
                // A rebuilt block's rows may be new objects in the old places.
                d_visibleRows[output] = row;
                addCellUpdates(output, row, outputOf, &builder);
                ++output;
            }
        }
        block.dirty = false;
        block.isNew = false;
        block.baseUpdates.clear();
    }
    emitAndResume(&builder, &scratch);
}

void RelationalTableTransformer::emitShiftedPass()
{
    // The blocks between the touched ones keep their rows and move only by
    // what the touched blocks before them gained or lost: their layout is
    // copied and shifted, and the mapping takes each stretch as one run.
    d_entryMaps.clear();
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    const int                             blocks = int(d_blocks.size());
    std::vector<Row *>                    visible;
    std::vector<int>                      starts;
    visible.reserve(d_visibleRows.size());
    starts.reserve(d_blockOutputStart.size());
    tukxi::IndexMap map(&scratch);
    int             lastRun = -1;
    int             next    = 0;  // the first block not laid out yet
    auto copyUntil = [&](int end) {
        const int first = d_blockOutputStart[next];
        const int last  = d_blockOutputStart[end];
        // The distance this stretch moves. If a touched block before it grew from 2 rows to 4, the
        // rows from former position 5 now start at 7: the shift is 2, and the run pairs new
        // position 7 with former position 5.
        const int shift = int(visible.size()) - first;
        for (int b = next; b < end; ++b) {
            starts.push_back(d_blockOutputStart[b] + shift);
        }
        if (last > first) {
            map.appendOrExtend(
                tukxi::IndexMap::Run{int(visible.size()), last - first, first},
                &lastRun);
            // The pointers come from the old layout, which may still name freed rows, but only
            // inside the touched blocks, and their stretches are not copied.
            visible.insert(visible.end(), d_visibleRows.begin() + first,
                           d_visibleRows.begin() + last);
        }
    };
    // `finishCellPass` has sorted the touched blocks, so the new layout is built from front to
    // back with exactly one start per block.
    for (int b : d_touchedBlocks) {
        copyUntil(b);
        starts.push_back(int(visible.size()));
        for (Row *row : d_blocks[b].rows) {
            if (!row->hidden) {
                map.appendOrExtend(tukxi::IndexMap::Run{int(visible.size()), 1,
                                                        row->oldOutput},
                                   &lastRun);
                visible.push_back(row);
            }
        }
        next = b + 1;
    }
    copyUntil(blocks);
    starts.push_back(int(visible.size()));
    map.setBaseSize(d_oldVisible);
    // Swapped only now, because `copyUntil` reads the old layout up to its last call.
    d_visibleRows.swap(visible);
    d_blockOutputStart.swap(starts);

    // The builder gets no column part: this pass is chosen only when the base event changes no
    // columns.
    tukt::TableEventBuilder builder(0, &scratch);
    tukxi::RowPermutation   permutation(&scratch);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(&builder.rowDeletes);
    permutation.addMoves(&builder.rowMoves);
    permutation.addInserts(&builder.rowInserts);
    const std::vector<int> outputOf = relationalOutputs();
    // Rows of the other blocks were not numbered in this pass, so their `oldOutput` may be out of
    // date and must not be read. They have no cell updates to send either.
    for (int b : d_touchedBlocks) {
        Block &block = d_blocks[b];
        for (int r = d_blockOutputStart[b]; r < d_blockOutputStart[b + 1]; ++r) {
            const Row *row = d_visibleRows[r];
            if (row->oldOutput >= 0) {  // else inserted
                addCellUpdates(r, row, outputOf, &builder);
            }
        }
        block.dirty = false;
        block.isNew = false;
        block.baseUpdates.clear();
    }
    emitAndResume(&builder, &scratch);
}

void RelationalTableTransformer::emitAndResume(tukt::TableEventBuilder *builder,
                                               kyrma::Allocator        *scratch)
{
    // Emptied before the event is sent, like the blocks' marks, so that the view's own state is
    // settled when observers hear of the change.
    d_touchedBlocks.clear();
    tukxi::CellUpdateUtil::normalize(&builder->cellUpdates, scratch);
    tukt::TableEvent out;
    builder->event(&out);
    emitProcessEvent(out);
    if (d_pendingEnded) {
        // The wait ended by a release, not a delivery: what was held comes
        // through now.
        d_pendingEnded = false;
        if (!isSomethingPending()) {
            // Goes out as a second event. If something else is awaited by now, its arrival starts
            // the pass instead.
            runUpdatePass(nullptr);
        }
    }
}

// ---------------------------------------------------------------------------
// test support

std::string RelationalTableTransformer::checkInvariants() const
{
    // Works out the visible rows, the set of results and the number of evaluated ones from the
    // blocks alone, then compares them with the stored layout, counter and user lists. The text
    // returned lists the problems and is empty when none was found.
    std::ostringstream problems;
    std::vector<const Row *> visible;
    std::set<const EvaluationResult *> results;
    std::size_t withTable = 0;
    const int columns = numRelationalColumns();
    for (int b = 0; b < int(d_blocks.size()); ++b) {
        const Block &block = d_blocks[b];
        if (block.rows.empty() || block.rows[0]->parent) {
            problems << "block " << b << " has no first row; ";
            continue;
        }
        // There must be one start more than there are blocks, so the number after this one has to
        // exist too.
        if (b + 1 >= int(d_blockOutputStart.size())
            || d_blockOutputStart[b] != int(visible.size())) {
            problems << "block " << b << " starts at the wrong output row; ";
        }
        for (const Row *row : block.rows) {
            if (row->baseRow != b) {
                problems << "row of block " << b << " names " << row->baseRow
                         << "; ";
            }
            if (int(row->cells.size()) != columns) {
                problems << "row with " << row->cells.size() << " cells; ";
                continue;
            }
            if (!row->hidden) {
                visible.push_back(row);
            }
            for (int c = 0; c < columns; ++c) {
                const Cell &cell = row->cells[c];
                // A hidden row may lack results in the columns after the one that hid it; a
                // visible row needs one in each column.
                if (!cell.result) {
                    if (!row->hidden) {
                        problems << "visible row without a result; ";
                    }
                    continue;
                }
                const EvaluationResult *result = cell.result;
                if (result->column != d_relationalColumns[c]) {
                    problems << "result in the wrong column; ";
                }
                if (cell.position < 0
                    || cell.position >= int(result->rows.size())) {
                    problems << "position beyond the result's rows; ";
                    continue;
                }
                const Row *shown = result->rows[cell.position];
                const Row *walk  = row;
                // A row shows an entry either as the first row of it or as a row expanded from
                // that one, so the first row must turn up among its parents. For the row (1,1) and
                // its entry 1 in column 0, that is the row (1,0), one step up.
                while (walk && walk != shown) {
                    walk = walk->parent;
                }
                if (!walk) {
                    problems << "row not under the row of its entry; ";
                }
                const Row *owner = result->rows[0];
                if (owner->baseRow != b) {
                    problems << "owner in another block; ";
                }
                // Several rows can share a result, so its user entry and handle are checked only
                // when it is first met.
                if (results.insert(result).second && result->table) {
                    ++withTable;
                    const auto users = d_tableUsers.find(result->table);
                    const EvaluationResult *user =
                        users == d_tableUsers.end() ? nullptr : users->second;
                    while (user && user != result) {
                        user = user->nextUser;
                    }
                    if (!user) {
                        problems << "result missing from its table's users; ";
                    }
                    if (!result->handle) {
                        problems << "evaluated result without a handle; ";
                    }
                }
            }
        }
    }
    if (d_blockOutputStart.size() != d_blocks.size() + 1
        || d_blockOutputStart.back() != int(visible.size())) {
        problems << "output starts out of step; ";
    }
    if (visible.size() != d_visibleRows.size()
        || !std::equal(visible.begin(), visible.end(), d_visibleRows.begin())) {
        problems << "visible rows out of step; ";
    }
    // A higher live count means that a result lost its last row without being released.
    if (int(results.size()) != d_liveResults) {
        problems << results.size() << " results shown but " << d_liveResults
                 << " alive; ";
    }
    std::size_t users = 0;
    for (const auto &entry : d_tableUsers) {
        for (const EvaluationResult *user = entry.second; user;
             user = user->nextUser) {
            if (user->table != entry.first) {
                problems << "a table's user shows another table; ";
            }
            ++users;
        }
    }
    // Each evaluated result was looked for in its list above, so equal totals also show that the
    // lists hold no user that the rows do not know.
    if (users != withTable) {
        problems << users << " table users for " << withTable
                 << " evaluated results; ";
    }
    return problems.str();
}

}  // namespace tukx
