#include <tuzw_worksheetviewtabletransformer.h>

#include <tuzw_worksheettabletransformer.h>

#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <tukb_basictable.h>
#include <tukb_basictablelookup.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_moveformutil.h>

#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tuzw {
namespace {

KIVL_LOG_SET_CATEGORY("tuzw.WorksheetViewTableTransformer");

// What `event` changes of the cells' places (`Formula::PositionRead`
// bits): base columns inserted or removed shift the computed columns.
unsigned positionReadsChangedBy(const tukt::TableEvent &event)
{
    unsigned changed = 0;
    if (!event.rowDeletes.empty() || !event.rowInserts.empty()) {
        changed |= Formula::e_ROW | Formula::e_ROW_COUNT;
    }
    if (!event.rowMoves.empty()) {
        changed |= Formula::e_ROW;
    }
    if (!event.columnDeletes.empty() || !event.columnInserts.empty()) {
        changed |= Formula::e_COLUMN | Formula::e_COLUMN_COUNT;
    }
    return changed;
}

const char k_CIRCULAR[] = "circular reference";
const char k_TOO_DEEP[] = "evaluation nested too deeply";

kemd::Datum circularReference(kyrma::Allocator *allocator)
{
    return kemd::Datum::createError(jatx::Value::e_VALUE, k_CIRCULAR, allocator);
}

// The base's rectangles of an event merged in order with the cells a
// recompute reports after them: each rectangle (with cells) goes out
// before the first reported cell it starts before, by row, then column.
template <class OUTPUT>
class GivenMerge {
  public:
    GivenMerge(tukt::Span<tukt::CellRange> given, OUTPUT *output)
    : d_given(given)
    , d_output_p(output)
    {}

    // Appends the rectangles not given yet that start before (`row`,
    // `column`).
    void upTo(int row, int column)
    {
        for (; d_next < d_given.size(); ++d_next) {
            const tukt::CellRange &rectangle = d_given[d_next];
            if (rectangle.rowStart != row ? rectangle.rowStart > row
                                          : rectangle.columnStart >= column) {
                return;
            }
            if (rectangle.rowCount > 0 && rectangle.columnCount > 0) {
                d_output_p->push_back(rectangle);
            }
        }
    }

    // Appends the changed cell (`row`, `column`) after the rectangles that
    // start before it.
    void report(int row, int column)
    {
        upTo(row, column);
        d_output_p->push_back({row, 1, column, 1});
    }

    // Appends the rest.
    void finish() { upTo(std::numeric_limits<int>::max(), 0); }

  private:
    tukt::Span<tukt::CellRange> d_given;
    OUTPUT                     *d_output_p;
    std::uint32_t               d_next = 0;
};

// Room for the cells of a one-cell write's translation: the written cell
// and at most one recomputed cell.
struct TwoCells {
    tukt::CellRange cells[2];
    std::uint32_t   size = 0;

    void push_back(const tukt::CellRange &cell) { cells[size++] = cell; }
};

// How many rectangles (or rows) ahead of its use a cell's row is asked
// for; and as many for a loop that only marks each row's cell, which
// passes a row in a few cycles.
const std::uint32_t k_AHEAD      = 8;
const std::uint32_t k_MARK_AHEAD = 32;

// A rectangle's column and width as one word: equal words, equal columns.
inline std::uint64_t columnWord(const tukt::CellRange &rectangle)
{
    return std::uint64_t(std::uint32_t(rectangle.columnStart))
           | std::uint64_t(std::uint32_t(rectangle.columnCount)) << 32;
}

}  // close unnamed namespace

// ---- ColumnSequence

// The owner's counts are read without its virtual calls: a formula
// reading its row asks for them on every subscript.
int WorksheetViewTableTransformer::ColumnSequence::size() const
{
    return d_owner_p->d_cells.numRows();
}

kemd::Datum *WorksheetViewTableTransformer::ColumnSequence::at(
    kemd::Datum      *result,
    int               index,
    kyrma::Allocator *allocator) const
{
    if (index < 0 || index >= d_owner_p->d_cells.numRows()
        || d_column >= d_owner_p->d_schema.numColumns()) {
        *result = jatx::ValueUtil::makeError(jatx::Value::e_NA);
        return result;
    }
    *result = d_owner_p->sequenceValue(index, d_column, allocator);
    return result;
}

jatx::VariableReader WorksheetViewTableTransformer::ColumnSequence::reader() const
{
    if (!d_owner_p->d_storedBase_p) {
        return jatx::VariableReader{&readSequence, this, 0, nullptr, &readElement};
    }
    return jatx::VariableReader{&readSequence, this,        0, nullptr, &readElement,
                                &readNumber,   d_owner_p->d_storedBase_p->getValueCounter()};
}

inline bool WorksheetViewTableTransformer::ColumnSequence::isStoredBaseCell(int position) const
{
    return d_owner_p->d_storedBase_p && d_column < d_owner_p->d_baseColumns
           && unsigned(position) < unsigned(d_owner_p->d_cells.numRows());
}

kemd::Datum WorksheetViewTableTransformer::ColumnSequence::readSequence(const void *context,
                                                                        int,
                                                                        kyrma::Allocator *)
{
    return kemd::Datum::createUdt(
        const_cast<ColumnSequence *>(static_cast<const ColumnSequence *>(context)),
        jatx::Value::e_SEQUENCE);
}

// What the subscript operator answers for the sequence and an integer
// position, without its tests of the operands' kinds: `at`, whose test of
// the position is the subscript's own, in one test.
kemd::Datum WorksheetViewTableTransformer::ColumnSequence::readElement(
    const void       *context,
    int,
    int               position,
    kyrma::Allocator *allocator)
{
    const ColumnSequence &sequence = *static_cast<const ColumnSequence *>(context);
    if (sequence.isStoredBaseCell(position)) {
        // A base cell in range: `sequenceValue`'s read of it, without the
        // calls on the way (the usual read of a formula).
        return kemd::Datum::clone(
            sequence.d_owner_p->d_storedBase_p->gotValue(position, sequence.d_column),
            kyrma::DefaultAllocator::orDefault(allocator));
    }
    kemd::Datum result;
    sequence.ColumnSequence::at(&result, position, allocator);
    return result;
}

// `readElement`'s base cell when it is a plain number, whose clone is its
// word; everything else is left to `readElement`.
bool WorksheetViewTableTransformer::ColumnSequence::readNumber(const void *context,
                                                               int,
                                                               int     position,
                                                               double *value)
{
    const ColumnSequence &sequence = *static_cast<const ColumnSequence *>(context);
    if (!sequence.isStoredBaseCell(position)) {
        return false;
    }
    const kemd::Datum &cell =
        sequence.d_owner_p->d_storedBase_p->uncountedValue(position, sequence.d_column);
    if (cell.isTagged()) {
        return false;
    }
    *value = std::bit_cast<double>(cell.word());
    return true;
}

// ---- WorksheetViewTableTransformer_BuiltinResolver

int WorksheetViewTableTransformer_BuiltinResolver::resolveVariable(
    jatx::VariableGetter *getter,
    const char           *name)
{
    return d_builtins_p->resolveVariable(getter, name);
}

int WorksheetViewTableTransformer_BuiltinResolver::resolveFunction(
    jatx::FunctionHandler *handler,
    const char            *name,
    int                    count)
{
    const int result = d_builtins_p->resolveFunction(handler, name, count);
    if (result == e_NOT_FOUND && count != 0
        && WorksheetViewTableTransformer::isViewFunction(name)) {
        return e_ARITY_MISMATCH;
    }
    return result;
}

// ---- creation

WorksheetViewTableTransformer::WorksheetViewTableTransformer(
    kyrma::ManagedPtr<tukp::Table> base,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_basicBase_p(dynamic_cast<const tukb::BasicTable *>(d_base.get()))
, d_storedBase_p(static_cast<const tukb::BasicTable *>(
      tukb::BasicTableLookup().find(d_base.get())))
, d_schema(allocator())
, d_baseColumns(d_base->numColumns())
, d_builtins(allocator())
, d_builtinStage(&d_builtins)
, d_resolvers(allocator())
, d_sequences(allocator())
, d_columns(allocator())
, d_cells(allocator())
, d_currentRow(0)
, d_currentColumn(0)
, d_evaluationDepth(0)
, d_nestingExceeded(false)
, d_dependants(allocator())
, d_dependantOffsets(allocator())
, d_dependantColumns(allocator())
, d_oneCellPlans(allocator())
, d_invalidationQueue(allocator())
{
    d_builtins.addBuiltins();
    d_cells.insertRows(0, d_base->numRows());
    // A one-cell write, also a transaction's only one, comes without its
    // event (`takeBaseCell`), and so may a transaction of cell writes
    // (`takeTransactionCells`).
    enableBaseCells();
    enableTransactionCellLists();
    d_base->appendObserver(this);
    d_resolvers.append(&d_builtinStage);
    d_resolvers.append(this);  // asked first
    d_schema.assignFromTable(*d_base);
    syncSequences();
}

WorksheetViewTableTransformer::~WorksheetViewTableTransformer()
{
    d_base->removeObserver(this);
    d_dependants.clear();
    d_cells.clear();
    d_columns.clear();
    d_sequences.clear();
}

// ---- tukp::Table

void WorksheetViewTableTransformer::setValue(int                row,
                                             int                column,
                                             const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (column < d_baseColumns) {
        d_base->setValue(row, column, value);
        return;
    }
    Cell              &target = cell(row, column);
    kemd::ManagedDatum old(target.value, allocator());
    if (value.type() != kemd::Datum::e_NIL) {
        target.isStatic = true;
        target.value.assign(value);
    }
    else {
        target.isStatic = false;
        target.value.clear();
    }
    const tukt::CellRange written{row, 1, column, 1};
    tukxi::CellUpdateSet  changes(allocator());
    changes.add(written);
    invalidateDependants(written, &changes);
    if (!(target.flags & e_OBSERVED)) {
        target.flags = target.isStatic ? unsigned(e_VALID) : 0u;
        return;
    }
    const bool sound = target.isStatic || evaluateCell(&target.value, &target, row, column);
    const unsigned valid = sound ? unsigned(e_VALID) : 0u;
    if (target.value.datum() == old.datum()) {
        // Up to date and not reported: it stays observed.
        target.flags = valid | e_OBSERVED;
        return;
    }
    target.flags = valid;
    emitCellUpdates(&changes, {});
}

int WorksheetViewTableTransformer::setValueChecked(tukp::TableError  *error,
                                                   int                row,
                                                   int                column,
                                                   const kemd::Datum &value)
{
    if (!inRange(row, column)) {
        return -1;
    }
    if (column < d_baseColumns) {
        tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
        return d_base->setValueChecked(error, row, column, value);
    }
    setValue(row, column, value);
    return 0;
}

void WorksheetViewTableTransformer::getValue(kemd::ManagedDatum *result,
                                             int                 row,
                                             int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (column < d_baseColumns) {
        d_base->getValue(result, row, column);
        return;
    }
    // The usual read, of a cell up to date (a changed one is observed
    // again): what `readCell` does then, without its call.
    Cell          &target = cell(row, column);
    const unsigned flags  = target.flags;
    if ((flags & (e_VALID | e_EVALUATING)) == e_VALID) {
        target.flags = flags | e_OBSERVED;
        result->assign(target.value.datum());
        return;
    }
    const kemd::Datum &value = readCell(result, row, column);
    if (&value != &result->datum()) {
        result->assign(value);
    }
}

int WorksheetViewTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                   int                 row,
                                                   int                 column) const
{
    if (!inRange(row, column)) {
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

const kemd::Datum *WorksheetViewTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                           int                 row,
                                                           int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (column < d_baseColumns) {
        return d_base->valuePtr(buffer, row, column);
    }
    return &readCell(buffer, row, column);
}

const tukp::ColumnInfo &WorksheetViewTableTransformer::columnInfo(int column) const
{
    return d_schema.columnInfo(column);
}

int WorksheetViewTableTransformer::columnIndex(std::string_view name) const
{
    return d_schema.columnIndex(name);
}

unsigned WorksheetViewTableTransformer::cellFlags(int row, int column) const
{
    return cell(row, column).flags;
}

// ---- the cells

bool WorksheetViewTableTransformer::evaluateCell(kemd::ManagedDatum *result,
                                                 Cell               *target,
                                                 int                 row,
                                                 int                 column) const
{
    if (target->flags & e_EVALUATING) {
        result->adopt(circularReference(result->allocator()));
        return true;
    }
    if (d_evaluationDepth >= k_MAX_NESTING) {
        // Cells reading cells not computed yet, one below the other: past
        // this depth the stack would be at risk.
        result->adopt(kemd::Datum::createError(jatx::Value::e_VALUE, k_TOO_DEEP,
                                               result->allocator()));
        d_nestingExceeded = true;
        return false;
    }
    // A nested evaluation (a formula reading another cell) gives the
    // reading formula its own row and column back for the rest of its run.
    struct Restore {
        const WorksheetViewTableTransformer *d_view_p;
        Cell                                *d_cell_p;
        int                                  d_row;
        int                                  d_column;
        ~Restore()
        {
            d_cell_p->flags &= ~unsigned(e_EVALUATING);
            if (--d_view_p->d_evaluationDepth > 0) {
                d_view_p->d_currentRow    = d_row;
                d_view_p->d_currentColumn = d_column;
            }
        }
    } restore{this, target, d_currentRow, d_currentColumn};
    ++d_evaluationDepth;
    target->flags |= e_EVALUATING;
    d_currentRow    = row;
    d_currentColumn = column;
    Formula   &formula = columnFormula(column);
    const bool outer   = d_nestingExceeded;
    d_nestingExceeded  = false;
    formula.evaluate(result);
    const bool sound  = !d_nestingExceeded;
    d_nestingExceeded = outer || d_nestingExceeded;
    return sound;
}

const kemd::Datum &WorksheetViewTableTransformer::readCell(kemd::ManagedDatum *buffer,
                                                           int                 row,
                                                           int column) const
{
    Cell &target = cell(row, column);
    if (target.flags & e_EVALUATING) {
        buffer->adopt(circularReference(buffer->allocator()));
        return buffer->datum();
    }
    if (!(target.flags & e_VALID) && !target.isStatic
        && !evaluateCell(&target.value, &target, row, column)) {
        target.flags |= e_OBSERVED;  // computed again at the next read
        return target.value.datum();
    }
    target.flags |= e_VALID | e_OBSERVED;
    return target.value.datum();
}

kemd::Datum WorksheetViewTableTransformer::sequenceValue(int               row,
                                                         int               column,
                                                         kyrma::Allocator *allocator) const
{
    if (column < d_baseColumns) {
        if (d_storedBase_p) {
            // What the base's getValue would copy into a holder of
            // `allocator`, counted as that read.
            return kemd::Datum::clone(d_storedBase_p->gotValue(row, column),
                                      kyrma::DefaultAllocator::orDefault(allocator));
        }
        kemd::ManagedDatum value(allocator);
        d_base->getValue(&value, row, column);
        return value.release();
    }
    kemd::ManagedDatum value(allocator);
    Cell &target = cell(row, column);
    if (target.flags & e_EVALUATING) {
        return circularReference(allocator);
    }
    if ((target.flags & e_VALID) || target.isStatic) {
        value.assign(target.value.datum());
        return value.release();
    }
    evaluateCell(&value, &target, row, column);
    return value.release();
}

inline void WorksheetViewTableTransformer::prefetchRow(int row) const
{
    if (row < 0 || row >= d_cells.numRows()) {
        return;
    }
    if (const Cell *cells = d_cells.rowCells(row)) {
        __builtin_prefetch(&cells->flags, 1);
    }
}

inline void WorksheetViewTableTransformer::prefetchBaseRow(int row) const
{
    const kemd::Datum *cells = nullptr;
    if (const int count = d_basicBase_p ? d_basicBase_p->rowCells(&cells, row) : 0) {
        __builtin_prefetch(cells);
        __builtin_prefetch(cells + (count - 1));
    }
}

inline void WorksheetViewTableTransformer::prefetchCells(int row, bool withBase) const
{
    prefetchRow(row);
    if (withBase) {
        prefetchBaseRow(row);
    }
}

inline void
WorksheetViewTableTransformer::prefetchAhead(tukt::Span<tukt::CellRange> rectangles,
                                             std::size_t                 index,
                                             bool                        withBase) const
{
    if (index + k_AHEAD >= rectangles.size()) {
        return;
    }
    prefetchCells(rectangles[index + k_AHEAD].rowStart, withBase);
}

int WorksheetViewTableTransformer::lookUpDependants(int column)
{
    if (d_dependantOffsets.size() != std::size_t(numColumns())) {
        forgetDependantColumns();
        layOutForColumns(&d_dependantOffsets);
    }
    int &offset = d_dependantOffsets[std::size_t(column)];
    if (offset < 0) {
        offset = int(d_dependantColumns.size());
        dependantColumns(column, &d_dependantColumns);
        d_dependantColumns.push_back(-1);
    }
    return offset;
}

void WorksheetViewTableTransformer::forgetDependantColumns()
{
    d_dependantOffsets.clear();
    d_dependantColumns.clear();
    d_oneCellPlans.clear();
}

int WorksheetViewTableTransformer::lookUpOneCellPlan(int column)
{
    layOutForColumns(&d_oneCellPlans);
    const int offset    = dependantsOffset(column);
    const int dependant = d_dependantColumns[std::size_t(offset)];
    int       plan      = k_NO_READER;
    if (dependant >= 0) {
        plan = d_dependantColumns[std::size_t(offset) + 1] >= 0
                       || d_dependantColumns[std::size_t(dependantsOffset(dependant))] >= 0
                   ? k_NOT_ONE
                   : dependant;
    }
    if (column >= d_baseColumns && readsOnlyBaseRow(column)) {
        plan |= k_BASE_ROW_ONLY;
    }
    // The look-ups above may have made the list over: set it last.
    layOutForColumns(&d_oneCellPlans);
    d_oneCellPlans[std::size_t(column)] = plan;
    return plan;
}

void WorksheetViewTableTransformer::dependantColumns(int                    column,
                                                     std::pmr::vector<int> *out) const
{
    // Only the first column of a name is found by it.
    const std::pmr::string &name = d_schema.columnInfo(column).name;
    if (columnIndex(name) != column) {
        return;
    }
    const auto entry = d_dependants.find(name);
    if (entry == d_dependants.end()) {
        return;
    }
    for (const std::pmr::string &dependant : entry->second) {
        const int d = columnIndex(dependant);
        if (d >= d_baseColumns) {
            out->push_back(d);
        }
    }
}

void WorksheetViewTableTransformer::invalidateDependants(const tukt::CellRange &rectangle,
                                                         tukxi::CellUpdateSet  *changes)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukt::CellRange>     observed(&scratch);
    invalidateDependants(tukt::Span<tukt::CellRange>(&rectangle, 1),
                         changes ? &observed : nullptr);
    for (const tukt::CellRange &cell : observed) {
        changes->add(cell);
    }
}

void WorksheetViewTableTransformer::invalidateDependants(
    tukt::Span<tukt::CellRange>        rectangles,
    std::pmr::vector<tukt::CellRange> *observed)
{
    // Each cell is queued once per call (flagged while queued), so that
    // same-row cycles end; the queue is walked in order.  The cells of
    // every rectangle go in first: a cell two of them reach is walked
    // once.  A cell goes in as one word: read back right after, it is
    // forwarded from its one store (two halves read as one would wait for
    // both to land).
    std::pmr::vector<std::uint64_t> &queue = d_invalidationQueue;
    const auto rowOf    = [](std::uint64_t key) { return int(key >> 32); };
    const auto columnOf = [](std::uint64_t key) { return int(std::uint32_t(key)); };
    queue.clear();
    const auto invalidateRow = [&](int row, int column) {
        for (int i = dependantsOffset(column); d_dependantColumns[i] >= 0; ++i) {
            const int d      = d_dependantColumns[i];
            Cell     &target = cell(row, d);
            target.flags &= ~unsigned(e_VALID);
            if (!target.isStatic && !(target.flags & e_QUEUED)) {
                target.flags |= e_QUEUED;
                queue.push_back(std::uint64_t(std::uint32_t(row)) << 32 | std::uint32_t(d));
            }
        }
    };
    const int columns = numColumns();
    const int rows    = numRows();
    for (std::size_t i = 0; i < rectangles.size(); ++i) {
        prefetchAhead(rectangles, i);
        const tukt::CellRange &rectangle = rectangles[i];
        const int columnEnd = std::min(rectangle.columnStart + rectangle.columnCount, columns);
        const int rowEnd    = std::min(rectangle.rowStart + rectangle.rowCount, rows);
        for (int c = std::max(rectangle.columnStart, 0); c < columnEnd; ++c) {
            if (d_dependantColumns[dependantsOffset(c)] < 0) {
                continue;
            }
            for (int r = std::max(rectangle.rowStart, 0); r < rowEnd; ++r) {
                invalidateRow(r, c);
            }
        }
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const int row    = rowOf(queue[i]);
        const int column = columnOf(queue[i]);
        if (observed && (cell(row, column).flags & e_OBSERVED)) {
            observed->push_back({row, 1, column, 1});
        }
        invalidateRow(row, column);
    }
    for (const std::uint64_t key : queue) {
        cell(rowOf(key), columnOf(key)).flags &= ~unsigned(e_QUEUED);
    }
    queue.clear();
}

void WorksheetViewTableTransformer::invalidatePositionReaders(unsigned              reads,
                                                              int                   firstColumn,
                                                              int                   endColumn,
                                                              tukxi::CellUpdateSet *changes)
{
    for (int column = std::max(firstColumn, d_baseColumns); column < endColumn; ++column) {
        const int k = column - d_baseColumns;
        if (!(d_columns[k].formula->positionReads() & reads)) {
            continue;
        }
        int       run    = -1;  // first row of the current run of observed cells
        for (int r = 0; r <= numRows(); ++r) {
            bool observed = false;
            if (r < numRows()) {
                Cell &target = d_cells.at(r, k);
                if (!target.isStatic) {  // a static value stays
                    target.flags &= ~unsigned(e_VALID);
                    observed = target.flags & e_OBSERVED;
                }
            }
            if (observed && run < 0) {
                run = r;
            }
            else if (!observed && run >= 0) {
                changes->add({run, r - run, column, 1});
                run = -1;
            }
        }
        invalidateDependants({0, numRows(), column, 1}, changes);
    }
}

// ---- jatx::Resolver

int WorksheetViewTableTransformer::resolveVariable(jatx::VariableGetter *getter,
                                                   const char           *name)
{
    const int column = columnIndex(name);
    if (column < 0) {
        return e_NOT_FOUND;
    }
    *getter = d_sequences[column]->reader();
    return e_RESOLVED;
}

int WorksheetViewTableTransformer::resolveFunction(jatx::FunctionHandler *handler,
                                                   const char            *name,
                                                   int                    count)
{
    const std::string_view text(name);
    if (kemb::StringUtil::areEqualCaseless(text, "__trace")) {
        *handler = [](kemd::Datum *args, int arguments, kyrma::Allocator *) {
            if (arguments == 0) {
                args[0] = kemd::Datum::createNull();
            }
        };
        return e_RESOLVED;
    }
    // A position function: a subscript of a column by it reads the cell
    // in one step of the formula's code.
    typedef const WorksheetViewTableTransformer View;
    jatx::PositionFunction::Function value = nullptr;
    if (text == "." || kemb::StringUtil::areEqualCaseless(text, "row")) {
        value = &currentRowOf;
    }
    else if (kemb::StringUtil::areEqualCaseless(text, "rows")) {
        value = [](const void *v) { return static_cast<View *>(v)->numRows(); };
    }
    else if (kemb::StringUtil::areEqualCaseless(text, "col")) {
        value = [](const void *v) { return static_cast<View *>(v)->d_currentColumn; };
    }
    else if (kemb::StringUtil::areEqualCaseless(text, "cols")) {
        value = [](const void *v) { return static_cast<View *>(v)->numColumns(); };
    }
    else {
        return e_NOT_FOUND;
    }
    if (count != 0) {
        return e_ARITY_MISMATCH;
    }
    *handler = jatx::PositionFunction{value, static_cast<View *>(this)};
    return e_RESOLVED;
}

bool WorksheetViewTableTransformer::isViewFunction(std::string_view name)
{
    return name == "." || kemb::StringUtil::areEqualCaseless(name, "row")
           || kemb::StringUtil::areEqualCaseless(name, "rows")
           || kemb::StringUtil::areEqualCaseless(name, "col")
           || kemb::StringUtil::areEqualCaseless(name, "cols");
}

// ---- formulas and dependencies

void WorksheetViewTableTransformer::addDependencies(const Formula          &formula,
                                                    const std::pmr::string &name)
{
    forgetDependantColumns();
    for (const std::pmr::string &used : formula.sameRowNames()) {
        d_dependants[used].insert(name);
    }
}

void WorksheetViewTableTransformer::removeDependencies(const Formula          &formula,
                                                       const std::pmr::string &name)
{
    forgetDependantColumns();
    for (const std::pmr::string &used : formula.sameRowNames()) {
        const auto entry = d_dependants.find(used);
        if (entry == d_dependants.end()) {
            continue;
        }
        entry->second.erase(name);
        if (entry->second.empty()) {
            d_dependants.erase(entry);
        }
    }
}

void WorksheetViewTableTransformer::syncSequences()
{
    while (int(d_sequences.size()) < numColumns()) {
        d_sequences.push_back(
            std::make_unique<ColumnSequence>(this, int(d_sequences.size())));
    }
    d_sequences.resize(std::size_t(numColumns()));
}

void WorksheetViewTableTransformer::rebindFormulas(const Formula *skip)
{
    syncSequences();
    for (const ComputedColumn &column : d_columns) {
        if (column.formula.get() != skip && column.formula->isCompiled()) {
            column.formula->bind(&d_resolvers);
        }
    }
}

void WorksheetViewTableTransformer::emitCellUpdates(
    tukxi::CellUpdateSet        *changes,
    tukt::Span<tukt::IndexRange> columnInserts)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    builder.columnInserts.assign(columnInserts.begin(), columnInserts.end());
    changes->collectUpdates(&builder.cellUpdates);
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

// ---- the operations of the script classes

void WorksheetViewTableTransformer::appendColumn(std::string_view name,
                                                 std::string_view formulaText)
{
    const int        index   = numColumns();
    const FormulaPtr formula = std::allocate_shared<Formula>(
        std::pmr::polymorphic_allocator<Formula>(allocator()), formulaText, allocator());
    if (formula->isCompiled()) {
        formula->bind(&d_resolvers);  // its own name is not known yet
    }
    const tukp::ColumnInfo info(name, tukp::ColumnType::e_ANY, allocator());
    d_schema.insertColumns(index, &info, 1);
    forgetDependantColumns();
    d_columns.push_back({std::pmr::string(name, allocator()), formula, {}});
    syncSequences();
    addDependencies(*formula, d_columns.back().name);
    d_cells.insertColumns(d_cells.numColumns(), 1);
    for (int r = 0; r < numRows(); ++r) {
        Cell &target = cell(r, index);
        target.flags = evaluateCell(&target.value, &target, r, index) ? unsigned(e_VALID) : 0u;
    }
    tukxi::CellUpdateSet changes(allocator());
    invalidateDependants({0, numRows(), index, 1}, &changes);
    // The column count grew (the new cells were computed with it).
    invalidatePositionReaders(Formula::e_COLUMN_COUNT, d_baseColumns, index, &changes);
    rebindFormulas(formula.get());
    const tukt::IndexRange inserted{index, 1};
    emitCellUpdates(&changes, tukt::Span<tukt::IndexRange>(&inserted, 1));
}

int WorksheetViewTableTransformer::insertColumns(int                     position,
                                                 const tukp::ColumnInfo *columns,
                                                 int                     count)
{
    if (position < d_baseColumns || position > numColumns() || count < 0) {
        KIVL_LOGF_WARN("insertColumns: position %d (count %d) is not among the "
                       "computed columns %d to %d",
                       position, count, d_baseColumns, numColumns());
        return -1;
    }
    d_schema.insertColumns(position, columns, count);
    forgetDependantColumns();
    const int first = position - d_baseColumns;
    for (int i = 0; i < count; ++i) {
        d_columns.insert(d_columns.begin() + first + i,
                         {std::pmr::string(columns[i].name, allocator()),
                          std::allocate_shared<Formula>(
                              std::pmr::polymorphic_allocator<Formula>(allocator()),
                              allocator()),
                          {}});
    }
    d_cells.insertColumns(first, count);
    syncSequences();
    tukxi::CellUpdateSet changes(allocator());
    invalidateDependants({0, numRows(), position, count}, &changes);
    // The count grew; the columns after the new ones moved.
    invalidatePositionReaders(Formula::e_COLUMN_COUNT, d_baseColumns, numColumns(), &changes);
    invalidatePositionReaders(Formula::e_COLUMN, position + count, numColumns(), &changes);
    rebindFormulas();
    const tukt::IndexRange inserted{position, count};
    emitCellUpdates(&changes, tukt::Span<tukt::IndexRange>(&inserted, 1));
    return 0;
}

int WorksheetViewTableTransformer::setColumnFormula(int              column,
                                                    std::string_view formulaText)
{
    const int k = column - d_baseColumns;
    if (k < 0 || k >= numComputedColumns()) {
        KIVL_LOGF_WARN("setColumnFormula: column %d is not a computed column", column);
        return -1;
    }
    ComputedColumn &computed = d_columns[k];
    removeDependencies(*computed.formula, computed.name);
    if (computed.formula->setText(formulaText) == 0) {
        computed.formula->bind(&d_resolvers);
    }
    addDependencies(*computed.formula, computed.name);
    tukxi::CellUpdateSet changes(allocator());
    for (int r = 0; r < numRows(); ++r) {
        d_cells.at(r, k).flags &= ~unsigned(e_VALID);
    }
    changes.add({0, numRows(), column, 1});
    invalidateDependants({0, numRows(), column, 1}, &changes);
    emitCellUpdates(&changes, {});
    return 0;
}

// ---- base events

void WorksheetViewTableTransformer::applyColumnDeletes(tukt::Span<tukt::IndexRange> deletes,
                                                       tukxi::CellUpdateSet *invalid)
{
    if (deletes.empty()) {
        return;
    }
    for (const tukt::IndexRange &range : deletes) {
        invalidateDependants({0, numRows(), range.position, range.count}, invalid);
    }
    for (const tukt::IndexRange &range : deletes) {
        d_schema.removeColumns(range);
        forgetDependantColumns();
        d_baseColumns -= range.count;
    }
    rebindFormulas();
    for (const tukt::IndexRange &range : deletes) {
        invalid->removeColumns(range);
    }
}

void WorksheetViewTableTransformer::applyColumnMoves(tukt::Span<tukt::IndexMove> moves,
                                                     tukxi::CellUpdateSet *invalid)
{
    if (moves.empty()) {
        return;
    }
    for (const tukt::IndexMove &move : moves) {
        invalidateDependants({0, numRows(), move.position, move.count}, invalid);
        invalidateDependants({0, numRows(), move.destination, move.count}, invalid);
        d_schema.moveColumns(move);
        forgetDependantColumns();
        invalid->moveColumns(move);
    }
    rebindFormulas();
}

void WorksheetViewTableTransformer::applyColumnInserts(tukt::Span<tukt::IndexRange> inserts,
                                                       tukxi::CellUpdateSet *invalid)
{
    if (inserts.empty()) {
        return;
    }
    for (const tukt::IndexRange &range : inserts) {
        d_schema.insertColumns(range);
        invalid->insertColumns(range);
        d_baseColumns += range.count;
    }
    // The ranges come from the highest position down: each lands after
    // the columns the later ranges insert.
    int offset = 0;
    std::pmr::vector<tukt::IndexRange> finals(inserts.size(), allocator());
    for (std::size_t i = inserts.size(); i-- > 0;) {
        const int start = inserts[i].position + offset;
        for (int j = 0; j < inserts[i].count; ++j) {
            d_schema.setColumn(start + j, d_base->columnInfo(start + j));
        }
        finals[i] = {start, inserts[i].count};
        offset += inserts[i].count;
    }
    // Names and positions are final: the dependants kept for the old
    // schema go once, before the invalidation below looks them up.
    forgetDependantColumns();
    syncSequences();
    for (std::size_t i = inserts.size(); i-- > 0;) {
        invalidateDependants({0, numRows(), finals[i].position, finals[i].count},
                             invalid);
    }
    rebindFormulas();
}

void WorksheetViewTableTransformer::applyRowChanges(const tukt::TableEvent &event,
                                                    tukxi::CellUpdateSet   *invalid)
{
    if (!event.rowDeletes.empty()) {
        d_cells.removeRows(event.rowDeletes);
        for (const tukt::IndexRange &range : event.rowDeletes) {
            invalid->removeRows(range);
        }
    }
    if (!event.rowMoves.empty()) {
        d_cells.moveRows(event.rowMoves);
        for (const tukt::IndexMove &move : event.rowMoves) {
            invalid->moveRows(move);
        }
    }
    for (const tukt::IndexRange &range : event.rowInserts) {
        d_cells.insertRows(range.position, range.count);
        invalid->insertRows(range);
    }
}

int WorksheetViewTableTransformer::invalidateOneCellWrite(
    tukt::Span<tukt::CellRange> rectangles,
    tukt::CellRange            *reached)
{
    if (rectangles.size() != 1) {
        return -1;
    }
    const tukt::CellRange &written = rectangles[0];
    if (written.rowCount != 1 || written.columnCount != 1) {
        return -1;
    }
    return invalidateOneCell(written.rowStart, written.columnStart, reached);
}

inline int WorksheetViewTableTransformer::invalidateOneCell(int              row,
                                                            int              column,
                                                            tukt::CellRange *reached)
{
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        return -1;
    }
    const int dependant = oneCellPlan(column) & k_READER_MASK;
    if (dependant == k_NO_READER) {
        return 0;  // nobody reads the column
    }
    if (dependant == k_NOT_ONE) {
        return -1;  // more columns, or a chain: the queue orders them
    }
    Cell &target = cell(row, dependant);
    target.flags &= ~unsigned(e_VALID);
    if (target.isStatic || !(target.flags & e_OBSERVED)) {
        return 0;
    }
    *reached = {row, 1, dependant, 1};
    return 1;
}

int WorksheetViewTableTransformer::invalidateLeafReaders(
    tukt::Span<tukt::CellRange>        rectangles,
    std::pmr::vector<tukt::CellRange> *observed)
{
    const int columns = numColumns();
    const int rows    = numRows();
    // Every column written is looked at before any cell changes; a run of
    // writes to one column asks once.
    int leafReadersOnly = -1;
    for (const tukt::CellRange &rectangle : rectangles) {
        const int columnEnd = std::min(rectangle.columnStart + rectangle.columnCount, columns);
        for (int c = std::max(rectangle.columnStart, 0); c < columnEnd; ++c) {
            if (c == leafReadersOnly) {
                continue;
            }
            for (int i = dependantsOffset(c); d_dependantColumns[std::size_t(i)] >= 0; ++i) {
                const int reader = d_dependantColumns[std::size_t(i)];
                if (d_dependantColumns[std::size_t(dependantsOffset(reader))] >= 0) {
                    return -1;  // a chain: the queue orders it
                }
            }
            leafReadersOnly = c;
        }
    }
    for (std::size_t i = 0; i < rectangles.size(); ++i) {
        prefetchAhead(rectangles, i);
        const tukt::CellRange &rectangle = rectangles[i];
        const int columnEnd = std::min(rectangle.columnStart + rectangle.columnCount, columns);
        const int rowStart  = std::max(rectangle.rowStart, 0);
        const int rowEnd    = std::min(rectangle.rowStart + rectangle.rowCount, rows);
        for (int c = std::max(rectangle.columnStart, 0); c < columnEnd; ++c) {
            for (int j = dependantsOffset(c); d_dependantColumns[std::size_t(j)] >= 0; ++j) {
                const int reader = d_dependantColumns[std::size_t(j)];
                for (int r = rowStart; r < rowEnd; ++r) {
                    Cell &target = cell(r, reader);
                    target.flags &= ~unsigned(e_VALID);
                    if (!target.isStatic && (target.flags & e_OBSERVED)) {
                        observed->push_back({r, 1, reader, 1});
                    }
                }
            }
        }
    }
    return 0;
}

template <class EVALUATE>
inline bool WorksheetViewTableTransformer::refreshObservedBy(Cell               *target,
                                                             kemd::ManagedDatum *old,
                                                             const EVALUATE     &evaluate)
{
    const kemd::Datum &before = target->value.datum();
    const double       was    = std::bit_cast<double>(before.word());
    if (!before.isTagged() && !before.pointer() && was == was) {
        // A plain number (the usual cell) is its word: kept as it is, with
        // no copy into `*old`.
        const kemd::Datum  kept  = kemd::Datum::fromRepresentation(before.word(), nullptr);
        const bool         sound = target->isStatic || evaluate();
        const kemd::Datum &now   = target->value.datum();
        // A double again (the usual value): `==` compares the two
        // doubles (a NaN equals nothing), here with no call.
        const bool changed = !now.isTagged() && !now.pointer()
                                 ? !(std::bit_cast<double>(now.word()) == was)
                                 : !(now == kept);
        target->flags             = refreshedFlags(sound, changed);
        return changed;
    }
    old->assign(before);
    const bool sound   = target->isStatic || evaluate();
    const bool changed = !(target->value.datum() == old->datum());
    target->flags      = refreshedFlags(sound, changed);
    return changed;
}

inline unsigned WorksheetViewTableTransformer::refreshedFlags(bool sound, bool changed)
{
    // A changed cell is reported, silent until read again; one up to date
    // (cells below in its column read it as it is) and not reported stays
    // observed.
    return (sound ? unsigned(e_VALID) : 0u) | (changed ? 0u : unsigned(e_OBSERVED));
}

inline bool WorksheetViewTableTransformer::refreshObserved(Cell               *target,
                                                           int                 row,
                                                           int                 column,
                                                           kemd::ManagedDatum *old)
{
    return refreshObservedBy(
        target, old, [&] { return evaluateCell(&target->value, target, row, column); });
}

inline bool WorksheetViewTableTransformer::refreshBaseRowCell(Cell               *target,
                                                              int                 row,
                                                              int                 column,
                                                              Formula            &formula,
                                                              kemd::ManagedDatum *old)
{
    return refreshObservedBy(target, old, [&] {
        d_currentRow    = row;
        d_currentColumn = column;
        formula.evaluate(&target->value);
        return true;
    });
}

int WorksheetViewTableTransformer::leafReader(tukt::Span<tukt::CellRange> rectangles)
{
    if (rectangles.empty()) {
        return -1;
    }
    const int column = rectangles[0].columnStart;
    if (column < 0 || column >= d_baseColumns) {
        return -1;
    }
    const int rowCount = d_cells.numRows();
    int       end      = 0;  // the row after the rectangle before
    for (const tukt::CellRange &rectangle : rectangles) {
        if (rectangle.columnStart != column || rectangle.columnCount != 1
            || rectangle.rowStart < end || rectangle.rowStart < 0
            || rectangle.rowCount <= 0 || rectangle.rowCount > rowCount - rectangle.rowStart) {
            return -1;
        }
        end = rectangle.rowStart + rectangle.rowCount;
    }
    return leafReaderOf(column);
}

void WorksheetViewTableTransformer::invalidateLeafColumn(int                         reader,
                                                         tukt::Span<tukt::CellRange> rectangles,
                                                         std::pmr::vector<int>      *rows)
{
    rows->reserve(rectangles.size());
    for (std::uint32_t i = 0; i < rectangles.size(); ++i) {
        if (i + k_MARK_AHEAD < rectangles.size()) {
            prefetchRow(rectangles[i + k_MARK_AHEAD].rowStart);
        }
        const tukt::CellRange &rectangle = rectangles[i];
        for (int r = rectangle.rowStart; r < rectangle.rowStart + rectangle.rowCount; ++r) {
            Cell &target = cell(r, reader);
            target.flags &= ~unsigned(e_VALID);
            if (!target.isStatic && (target.flags & e_OBSERVED)) {
                rows->push_back(r);
            }
        }
    }
}

bool WorksheetViewTableTransformer::readsOnlyBaseRow(int column) const
{
    const Formula &formula = columnFormula(column);
    if (!formula.readsOnlyItsRow()) {
        return false;
    }
    for (const std::pmr::string &name : formula.sameRowNames()) {
        const int read = columnIndex(name);
        if (read < 0 || read >= d_baseColumns) {
            return false;
        }
    }
    return true;
}

void WorksheetViewTableTransformer::refreshLeafColumn(int                         column,
                                                      tukt::Span<tukt::CellRange> rectangles,
                                                      std::pmr::vector<tukt::CellRange> *output,
                                                      kyrma::Allocator *scratch)
{
    kemd::ManagedDatum old(scratch);
    GivenMerge         merge(rectangles, output);
    // Outside any evaluation a cell that reads only its base row computes
    // by its formula alone: it cannot meet itself nor nest, so no cycle
    // mark, depth or position to give back.  (A base event inside an
    // evaluation goes the usual way.)
    Formula   &formula = columnFormula(column);
    const bool outside = d_evaluationDepth == 0;
    for (std::uint32_t i = 0; i < rectangles.size(); ++i) {
        // The cells and the base's row a few rectangles ahead: each row is
        // marked and computed in turn.
        prefetchAhead(rectangles, i, true);
        const tukt::CellRange &rectangle = rectangles[i];
        for (int r = rectangle.rowStart; r < rectangle.rowStart + rectangle.rowCount; ++r) {
            Cell &target = cell(r, column);
            target.flags &= ~unsigned(e_VALID);
            if (target.isStatic || !(target.flags & e_OBSERVED)) {
                continue;
            }
            const bool changed = outside
                                     ? refreshBaseRowCell(&target, r, column, formula, &old)
                                     : refreshObserved(&target, r, column, &old);
            if (changed && output) {
                merge.report(r, column);
            }
        }
    }
    if (output) {
        merge.finish();
    }
}

void WorksheetViewTableTransformer::recompute(tukt::Span<tukt::CellRange>        rectangles,
                                              tukt::Span<tukt::CellRange>        given,
                                              std::pmr::vector<tukt::CellRange> *output,
                                              kyrma::Allocator                  *scratch)
{
    kemd::ManagedDatum old(scratch);
    GivenMerge         merge(given, output);
    for (std::size_t i = 0; i < rectangles.size(); ++i) {
        prefetchAhead(rectangles, i, true);
        const tukt::CellRange &rectangle = rectangles[i];
        for (int c = rectangle.columnStart; c < rectangle.columnStart + rectangle.columnCount;
             ++c) {
            if (c < d_baseColumns) {
                continue;
            }
            for (int r = rectangle.rowStart; r < rectangle.rowStart + rectangle.rowCount;
                 ++r) {
                Cell &target = cell(r, c);
                if ((target.flags & e_OBSERVED) && refreshObserved(&target, r, c, &old)) {
                    merge.report(r, c);
                }
            }
        }
    }
    merge.finish();
}

void WorksheetViewTableTransformer::recomputeColumn(int                                column,
                                                    tukt::Span<int>                    rows,
                                                    tukt::Span<tukt::CellRange>        given,
                                                    std::pmr::vector<tukt::CellRange> *output,
                                                    kyrma::Allocator                  *scratch)
{
    kemd::ManagedDatum old(scratch);
    GivenMerge         merge(given, output);
    // The view's cells of these rows were marked just before: only the
    // base's rows are asked for.
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        if (i + k_AHEAD < rows.size()) {
            prefetchBaseRow(rows[i + k_AHEAD]);
        }
        const int row    = rows[i];
        Cell     &target = cell(row, column);
        if ((target.flags & e_OBSERVED) && refreshObserved(&target, row, column, &old)) {
            merge.report(row, column);
        }
    }
    merge.finish();
}

void WorksheetViewTableTransformer::translateOneCellWrite(tukt::Span<tukt::CellRange> written,
                                                          const tukt::CellRange      &reached,
                                                          int                         count)
{
    finishOneCellWrite(written, reached, refreshReachedCell(reached, count));
}

inline bool WorksheetViewTableTransformer::refreshReachedCell(const tukt::CellRange &reached,
                                                              int                    count)
{
    if (count != 1 || reached.columnStart < d_baseColumns) {
        return false;
    }
    const int row    = reached.rowStart;
    const int column = reached.columnStart;
    Cell     &target = cell(row, column);
    if (!(target.flags & e_OBSERVED)) {
        return false;
    }
    kemd::ManagedDatum old(allocator());
    // Outside any evaluation a cell that reads only its base row computes
    // by its formula alone, as the one pass computes it.
    return d_evaluationDepth == 0 && (oneCellPlan(column) & k_BASE_ROW_ONLY)
               ? refreshOneBaseRowCell(&target, row, column, columnFormula(column), &old)
               : refreshObserved(&target, row, column, &old);
}

inline void WorksheetViewTableTransformer::finishOneCellWrite(tukt::Span<tukt::CellRange> written,
                                                              const tukt::CellRange      &reached,
                                                              bool                        changed)
{
    if (isEventUnseen()) {
        // Nobody observes the view: the event would go to nobody.
        dropUnseenEvent();
        return;
    }
    emitOneCellWrite(written, reached, changed);
}

void WorksheetViewTableTransformer::emitOneCellWrite(tukt::Span<tukt::CellRange> written,
                                                     const tukt::CellRange      &reached,
                                                     bool                        changed)
{
    // What `recompute` of the reached cell gives, in room for two cells.
    TwoCells   cells;
    GivenMerge merge(written, &cells);
    if (changed) {
        merge.report(reached.rowStart, reached.columnStart);
    }
    merge.finish();
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    std::pmr::vector<tukt::CellRange>     updates(&scratch);
    updates.reserve(2 * written.size());
    updates.assign(cells.cells, cells.cells + cells.size);
    WorksheetTableTransformer::normalizeUpdates(&updates, &scratch);
    tukt::TableEvent translated;
    translated.cellUpdates = tukt::Span<tukt::CellRange>(updates);
    emitProcessEvent(translated);
}

bool WorksheetViewTableTransformer::takeBaseCell(int row, int column, const tukpi::CellSource &)
{
    return takeOneCell(row, column);
}

bool WorksheetViewTableTransformer::takeTransactionCell(const tukp::Table *, int row, int column)
{
    return takeOneCell(row, column);
}

bool WorksheetViewTableTransformer::takeOneCell(int row, int column)
{
    if (isInstrumented()) {
        return false;  // the event's path opens its scope and times it
    }
    // Decided before anything changes: a write the one-cell path does not
    // take comes as its event.
    tukt::CellRange reachedCell;
    const int       oneCell = invalidateOneCell(row, column, &reachedCell);
    if (oneCell < 0) {
        return false;
    }
    // What `addEvent` counts for the event of one cell.
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.eventsCount, 1);
    tukp::TableStatistics::add(&statistics.cellUpdatesCount, 1);
    setPending(false);
    // `translateOneCellWrite` in line.
    const bool            changed = refreshReachedCell(reachedCell, oneCell);
    const tukt::CellRange written{row, 1, column, 1};
    finishOneCellWrite(tukt::Span<tukt::CellRange>(&written, 1), reachedCell, changed);
    return true;
}

void WorksheetViewTableTransformer::processEvent(const tukp::Table *,
                                                 const tukt::TableEvent &event)
{
    tukp::OptionalInstrumentorGuard<> scope(
        beginEventScope("processEvent", event));
    tableStatistics().addEvent(event);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    setPending(false);

    const bool      cellsOnly = WorksheetTableTransformer::updatesCellsOnly(event);
    tukt::CellRange reachedCell;
    int             oneCell = -1;
    if (cellsOnly && (oneCell = invalidateOneCellWrite(event.cellUpdates, &reachedCell)) >= 0) {
        // One cell and at most one dependant: no queue, and no arena
        // unless the event is seen.
        translateOneCellWrite(event.cellUpdates, reachedCell, oneCell);
        return;
    }
    // Everything of one event comes from one arena, freed at once.
    kemma::LocalSequentialAllocator<8192>  scratch(allocator());
    std::pmr::vector<tukt::CellRange>      invalid(&scratch);
    std::optional<tukt::TableEventBuilder> out;  // the row and column parts
    tukt::Span<tukt::CellRange>            reached;  // the cells to bring up to date
    std::pmr::vector<int>                  leafRows(&scratch);
    int                                    leafColumn = -1;  // else cells of `leafRows`
    int                                    onePass    = -1;  // else `leafColumn`'s
    if (cellsOnly) {
        const int reader = leafReader(event.cellUpdates);
        if (reader >= 0 && readsOnlyBaseRow(reader)) {
            // Marked and computed together below.
            onePass = reader;
        }
        else if (reader >= 0) {
            // The dependants' cells, one column's in row order: the order
            // their normalisation would give.
            invalidateLeafColumn(reader, event.cellUpdates, &leafRows);
            leafColumn = reader;
        }
        else {
            // The dependants' cells, normalised as the set would give them.
            if (invalidateLeafReaders(event.cellUpdates, &invalid) < 0) {
                invalidateDependants(event.cellUpdates, &invalid);
            }
            WorksheetTableTransformer::normalizeUpdates(&invalid, &scratch);
            reached = tukt::Span<tukt::CellRange>(invalid);
        }
    }
    else {
        // Range-form moves become triples here, so that the rows always
        // follow the base.
        tukt::TableEventBuilder triples(0, &scratch);
        tukxi::MoveFormUtil::toTripleForm(event, &triples);
        tukt::TableEvent change;
        triples.event(&change);

        tukxi::CellUpdateSet cells(&scratch);
        applyColumnDeletes(change.columnDeletes, &cells);
        applyColumnMoves(change.columnMoves, &cells);
        applyColumnInserts(change.columnInserts, &cells);
        applyRowChanges(change, &cells);
        invalidatePositionReaders(positionReadsChangedBy(change), d_baseColumns,
                                  numColumns(), &cells);
        for (const tukt::CellRange &rectangle : change.cellUpdates) {
            invalidateDependants(rectangle, &cells);
        }
        cells.collectUpdates(&invalid);
        reached = tukt::Span<tukt::CellRange>(invalid);
        out.emplace(0, &scratch);
        out->setColumnChanges(change);
        out->setRowChanges(change);
    }
    // The base's rectangles merged by row and column with the recomputed
    // cells: both come in that order, so the normalisation mostly finds
    // the list normal as it is (it answers the same for any order).
    std::pmr::vector<tukt::CellRange> updates(&scratch);
    if (onePass >= 0 && d_storedBase_p && isEventUnseen()) {
        // Nobody observes the view, and the one pass reads nothing but
        // stored cells (no call can leave the view and add an observer):
        // the event would go to nobody, so it is not laid out.
        refreshLeafColumn(onePass, event.cellUpdates, nullptr, &scratch);
        dropUnseenEvent();
        return;
    }
    updates.reserve(2 * event.cellUpdates.size());
    if (onePass >= 0) {
        refreshLeafColumn(onePass, event.cellUpdates, &updates, &scratch);
    }
    else if (leafColumn >= 0) {
        recomputeColumn(leafColumn, leafRows, event.cellUpdates, &updates, &scratch);
    }
    else {
        recompute(reached, event.cellUpdates, &updates, &scratch);
    }
    if (isEventUnseen()) {
        // Nobody observes the view (a leaf of its chain), now that its
        // cells are up to date: the event would go to nobody.
        dropUnseenEvent();
        return;
    }
    WorksheetTableTransformer::normalizeUpdates(&updates, &scratch);
    tukt::TableEvent translated;
    if (out) {
        out->event(&translated);
    }
    translated.cellUpdates = tukt::Span<tukt::CellRange>(updates);
    emitProcessEvent(translated);
}

inline bool WorksheetViewTableTransformer::ColumnSequence::isStoredBaseRead(
    jatx::VariableReader::NumberFunction number,
    const void                          *context,
    const WorksheetViewTableTransformer *owner,
    int                                 *column)
{
    if (number != &readNumber || !owner->d_storedBase_p) {
        return false;
    }
    const ColumnSequence &sequence = *static_cast<const ColumnSequence *>(context);
    if (sequence.d_owner_p != owner || sequence.d_column >= owner->d_baseColumns) {
        return false;
    }
    *column = sequence.d_column;
    return true;
}

int WorksheetViewTableTransformer::currentRowOf(const void *view)
{
    return static_cast<const WorksheetViewTableTransformer *>(view)->d_currentRow;
}

int WorksheetViewTableTransformer::leafReaderOf(int column)
{
    const int offset = dependantsOffset(column);
    const int reader = d_dependantColumns[std::size_t(offset)];
    if (reader < 0 || d_dependantColumns[std::size_t(offset) + 1] >= 0
        || d_dependantColumns[std::size_t(dependantsOffset(reader))] >= 0) {
        return -1;  // nobody, more columns, or a chain
    }
    return reader;
}

int WorksheetViewTableTransformer::scatteredLeafReader(tukt::Span<tukt::CellRange> cells)
{
    // The cells are the base's own writes of a transaction with no row
    // change: inside the rows the view holds.  Only their column is left
    // to see, as one word of each rectangle (its column and width) with no
    // branch a rectangle.
    if (cells.empty()) {
        return -1;
    }
    const int column = cells[0].columnStart;
    if (column < 0 || column >= d_baseColumns) {
        return -1;
    }
    const std::uint64_t expected = columnWord(tukt::CellRange{0, 0, column, 1});
    std::uint64_t       other    = 0;
    for (const tukt::CellRange &rectangle : cells) {
        other |= columnWord(rectangle) ^ expected;
    }
    return other == 0 ? leafReaderOf(column) : -1;
}

std::int64_t WorksheetViewTableTransformer::refreshScatteredLeafColumn(
    int                         column,
    tukt::Span<tukt::CellRange> cells,
    kyrma::Allocator           *scratch)
{
    // As `refreshLeafColumn` outside any evaluation, each cell once: the
    // pass number tells a cell reached again, with nothing to clear after
    // (a second walk over the cells would wait on their lines again).  The
    // cells to compute go in runs of the kernel where it reads the stored
    // base alone, else one by one; either way after the marks of their
    // run, as a cell's formula reads its base row only.
    kemd::ManagedDatum old(scratch);
    Formula           &formula = columnFormula(column);
    const int         *columns = storedBaseReads(column);
    const bool         runs    = columns != nullptr;
    int                rows[FormulaKernel::k_RUN_ROWS];
    Cell              *targets[FormulaKernel::k_RUN_ROWS];
    MarkWalk           walk;
    walk.next  = cells.begin();
    walk.end   = cells.end();
    walk.cells = d_cells.columnCells(column - d_baseColumns, &walk.stride);
    walk.pass  = d_cells.startPass();
    while (const int waiting = markCells(&walk, rows, targets)) {
        if (runs) {
            refreshBaseRows(column, formula, columns, rows, targets, waiting, &old);
            continue;
        }
        for (int j = 0; j < waiting; ++j) {
            refreshBaseRowCell(targets[j], rows[j], column, formula, &old);
        }
    }
    return walk.distinct;
}

// Out of line: the walk's state stays in registers, with no call of a
// computation inside its loop to save it across.
[[gnu::noinline]] int WorksheetViewTableTransformer::markCells(MarkWalk *walk,
                                                               int      *rows,
                                                               Cell    **targets)
{
    const tukt::CellRange *next     = walk->next;
    const tukt::CellRange *end      = walk->end;
    Cell *const            cells    = walk->cells;
    const std::size_t      stride   = walk->stride;
    const std::uint16_t    pass     = walk->pass;
    std::int64_t           distinct = walk->distinct;
    int                    row      = walk->row;
    int                    rowEnd   = walk->rowEnd;
    int                    waiting  = 0;
    for (;;) {
        if (row == rowEnd) {
            if (next == end) {
                break;
            }
            if (end - next > std::ptrdiff_t(k_AHEAD)) {
                // Rows inside the view (`scatteredLeafReader`); the base's
                // rows were just written.
                __builtin_prefetch(&cells[std::size_t(next[k_AHEAD].rowStart) * stride].flags, 1);
            }
            row    = next->rowStart;
            rowEnd = row + next->rowCount;
            ++next;
            continue;
        }
        const int r      = row++;
        Cell     &target = cells[std::size_t(r) * stride];
        if (target.pass == pass) {
            continue;
        }
        ++distinct;
        target.pass          = pass;
        const unsigned flags = target.flags;
        target.flags         = flags & ~unsigned(e_VALID);
        if (target.isStatic || !(flags & e_OBSERVED)) {
            continue;
        }
        rows[waiting]    = r;
        targets[waiting] = &target;
        if (++waiting == FormulaKernel::k_RUN_ROWS) {
            break;
        }
    }
    walk->next     = next;
    walk->distinct = distinct;
    walk->row      = row;
    walk->rowEnd   = rowEnd;
    return waiting;
}

// In line: the one-cell path asks it for every write.
inline bool WorksheetViewTableTransformer::readsStoredBaseRows(Formula &formula, int *columns) const
{
    if (!formula.runsKernel()) {
        return false;
    }
    const FormulaKernel &kernel = formula.kernel();
    for (int i = 0; i < kernel.numReads(); ++i) {
        const jatx::PositionFunction &position = kernel.readPosition(i);
        if (position.function != &currentRowOf || position.context != this
            || !ColumnSequence::isStoredBaseRead(kernel.readNumber(i), kernel.readContext(i),
                                                 this, &columns[i])) {
            return false;
        }
    }
    return true;
}

inline const int *WorksheetViewTableTransformer::storedBaseReads(int column)
{
    ComputedColumn  &computed = d_columns[std::size_t(column - d_baseColumns)];
    StoredBaseReads &kept     = computed.storedBaseReads;
    Formula         &formula  = *computed.formula;
    const std::uint64_t binding = formula.kernel().binding();
    if (kept.binding != binding || kept.baseColumns != d_baseColumns) {
        kept.reads       = readsStoredBaseRows(formula, kept.columns);
        kept.binding     = binding;
        kept.baseColumns = d_baseColumns;
    }
    return kept.reads ? kept.columns : nullptr;
}

bool WorksheetViewTableTransformer::readsStoredBaseAlone(int column, int *columns, bool kept)
{
    if (!kept) {
        return readsStoredBaseRows(columnFormula(column), columns);
    }
    const int *reads = storedBaseReads(column);
    if (reads) {
        std::copy(reads, reads + columnFormula(column).kernel().numReads(), columns);
    }
    return reads != nullptr;
}

std::uint32_t WorksheetViewTableTransformer::refreshBaseRows(int                 column,
                                                             Formula            &formula,
                                                             const int          *columns,
                                                             const int          *rows,
                                                             Cell *const        *targets,
                                                             int                 count,
                                                             kemd::ManagedDatum *old)
{
    // The loads of `ColumnSequence::readNumber` at each row (inside the
    // rows, of a base column, over the stored base): each row's cells
    // found once for all its reads.
    const kemd::Datum *baseRows[FormulaKernel::k_RUN_ROWS];
    const kemd::Datum *first;
    std::size_t        stride;
    if (d_storedBase_p->rowRun(&first, &stride, 0, d_cells.numRows())) {
        // Rows at one stride: each found with no check.
        for (int j = 0; j < count; ++j) {
            baseRows[j] = reinterpret_cast<const kemd::Datum *>(
                reinterpret_cast<const char *>(first) + std::size_t(rows[j]) * stride);
        }
    }
    else {
        for (int j = 0; j < count; ++j) {
            d_storedBase_p->rowCells(&baseRows[j], rows[j]);
        }
    }
    double              values[FormulaKernel::k_RUN_ROWS];
    const std::uint32_t computed = formula.kernel().runRows(
        count,
        [&](int i, int j, double *value) {
            const kemd::Datum &cell = baseRows[j][columns[i]];
            if (cell.isTagged()) {
                return false;
            }
            *value = std::bit_cast<double>(cell.word());
            return true;
        },
        values);
    std::uint32_t changed = 0;
    for (int j = 0; j < count; ++j) {
        const bool change = computed >> j & 1
                                ? keepComputed(targets[j], values[j], old)
                                : refreshBaseRowCell(targets[j], rows[j], column, formula, old);
        changed |= std::uint32_t(change) << j;
    }
    return changed;
}

inline bool WorksheetViewTableTransformer::keepComputed(Cell               *target,
                                                        double              value,
                                                        kemd::ManagedDatum *old)
{
    // What `Formula::evaluate` keeps of the kernel's number.
    const kemd::Datum number =
        kemd::Datum::fromRepresentation(std::bit_cast<std::uint64_t>(value), nullptr);
    const kemd::Datum &before = target->value.datum();
    const double       was    = std::bit_cast<double>(before.word());
    if (!before.isTagged() && !before.pointer() && was == was) {
        // Over a plain number (the usual cell): nothing to keep, free or
        // copy, and `==` of two plain numbers compares the doubles.
        const bool change = !(was == value);
        target->value.adopt(number);
        target->flags = refreshedFlags(true, change);
        return change;
    }
    return refreshObservedBy(target, old, [&] {
        target->value.adopt(number);
        return true;
    });
}

bool WorksheetViewTableTransformer::refreshOneBaseRowCell(Cell               *target,
                                                          int                 row,
                                                          int                 column,
                                                          Formula            &formula,
                                                          kemd::ManagedDatum *old)
{
    const int         *columns;
    const kemd::Datum *cells;
    if (!target->isStatic && (columns = storedBaseReads(column))
        && d_storedBase_p->rowCells(&cells, row) != 0) {
        // The position the formula's reads would see, as on the other path.
        d_currentRow    = row;
        d_currentColumn = column;
        double value;
        if (formula.kernel().runRow(
                [&](int i, double *number) {
                    const kemd::Datum &cell = cells[columns[i]];
                    if (cell.isTagged()) {
                        return false;
                    }
                    *number = std::bit_cast<double>(cell.word());
                    return true;
                },
                &value)) {
            return keepComputed(target, value, old);
        }
    }
    return refreshBaseRowCell(target, row, column, formula, old);
}

bool WorksheetViewTableTransformer::takeTransactionCells(const tukp::Table *,
                                                         tukt::Span<tukt::CellRange> cells)
{
    // Taken only where `processEvent` of the merged event would run the
    // one pass unseen, outside any evaluation: it then lists nothing, and
    // its order of the cells is not seen.
    if (isInstrumented() || !d_storedBase_p || d_evaluationDepth != 0 || !isEventUnseen()) {
        return false;
    }
    const int reader = scatteredLeafReader(cells);
    if (reader < 0 || !readsOnlyBaseRow(reader)) {
        return false;
    }
    setPending(false);
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    const std::int64_t distinct = refreshScatteredLeafColumn(reader, cells, &scratch);
    // What `addEvent` counts for the merged event: its cells are the
    // distinct cells written.
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.eventsCount, 1);
    tukp::TableStatistics::add(&statistics.cellUpdatesCount, distinct);
    dropUnseenEvent();
    return true;
}

}  // namespace tuzw
