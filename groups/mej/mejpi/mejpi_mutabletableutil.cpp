#include <mejpi_mutabletableutil.h>

#include <mejp_cellvaluecheck.h>

#include <tukb_transactionguard.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_mutabletable.h>
#include <tukp_windowwriter.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>

#include <meft_fieldvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kyrma_managedptr.h>

#include <mefs_memoutstream.h>

#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace mejpi {
namespace {

KIVL_LOG_SET_CATEGORY("MEJPI.MUTABLETABLEUTIL");

typedef std::int64_t Wide;  // sums of script-given integers never wrap

// Texts are short; they are built on the stack.
typedef kemma::LocalSequentialAllocator<512> TextBuffer;

void fail(kemd::ManagedDatum *result, std::string_view text)
{
    KIVL_LOGF_DEBUG("refused: %.*s", int(text.size()), text.data());
    zuku::CallUtil::setUnspecifiedError(result, text);
}

// The refusal of a row insert or removal outside the table.
void failRowCount(kemd::ManagedDatum *result, int row, int count, int numRows)
{
    TextBuffer         buffer(result->allocator());
    mefs::MemOutStream text(&buffer);
    text << "'row'/'count' is out of bounds!  row === " << row
         << ", count === " << count << ", this.numRows === " << numRows;
    fail(result, text.str());
}

// What a row insert and a row removal differ in: whether the rows edited
// must lie inside the table (a removal) or only the row they start at (an
// insert, which may start just after the last row), and what the table does.
struct RowEdit {
    bool d_countWithin;
    void (tukp::MutableTable::*d_apply)(const tukt::IndexRange &);
};

const RowEdit k_ROW_INSERT = {false, &tukp::MutableTable::insertRows};
const RowEdit k_ROW_REMOVAL = {true, &tukp::MutableTable::removeRows};

// Applies `edit` to `count` rows from `row`, refused outside the table.
void editRows(kemd::ManagedDatum *result,
              tukp::MutableTable *table,
              int                 row,
              int                 count,
              const RowEdit      &edit)
{
    const int  numRows = table->numRows();
    const Wide reach   = Wide(row) + (edit.d_countWithin ? count : 0);
    if (row < 0 || count < 0 || reach > numRows) {
        failRowCount(result, row, count, numRows);
        return;
    }
    result->clear();
    (table->*edit.d_apply)(tukt::IndexRange{row, count});
}

bool isScriptKind(const kemd::Datum &value, int kind)
{
    return zuku::DatumUtil::isScriptObject(value) &&
           zuku::DatumUtil::scriptObject(value) &&
           zuku::DatumUtil::scriptObject(value)->kind() == kind;
}

// The element count of `array` read into `*result` (scratch); -1 when it
// cannot be read as a count.
int readCount(kemd::ManagedDatum *result, zukp::ScriptObject *array)
{
    const kemd::Datum &count = array->numberOfElements(result);
    Wide               value = -1;
    if (count.type() == kemd::Datum::e_INTEGER) {
        value = count.theInteger();
    }
    else if (count.type() == kemd::Datum::e_INTEGER64) {
        value = count.theInteger64();
    }
    if (value < 0 || value > std::numeric_limits<int>::max()) {
        return -1;
    }
    return int(value);
}

// Whether `values` is a script array; refused when it is not.
bool expectArray(kemd::ManagedDatum *result, const kemd::Datum &values)
{
    if (!isScriptKind(values, zukp::ScriptObject::e_ARRAY)) {
        fail(result, "expected an array!");
        return false;
    }
    return true;
}

// The size of a table when a write starts.
struct TableSize {
    int numRows;
    int numColumns;
};

// The opening of a write of an array of values: the array, with the size
// of `table` in `*size`; null, refused, when `values` is not an array.
zukp::ScriptObject *startArrayWrite(kemd::ManagedDatum *result,
                                    tukp::MutableTable *table,
                                    const kemd::Datum  &values,
                                    TableSize          *size)
{
    if (!expectArray(result, values)) {
        return nullptr;
    }
    size->numRows    = table->numRows();
    size->numColumns = table->numColumns();
    return zuku::DatumUtil::scriptObject(values);
}

// The element count of the values `array`; -1, refused, when it cannot
// be read.
int readValuesCount(kemd::ManagedDatum *result, zukp::ScriptObject *array)
{
    const int count = readCount(result, array);
    if (count < 0) {
        fail(result, "cannot read the values");
    }
    return count;
}

// Where the values of one writer go: through `writer` when it is set,
// else cell by cell with `setValue`.
struct Sink {
    tukp::MutableTable *table;
    tukp::WindowWriter *writer;
    bool                coerce;
    kyrma::Allocator   *allocator;
};

// Where one value goes: (row, column) of the table, or the window offsets
// (windowRow, windowColumn) through the writer.
struct CellPlace {
    int row;
    int column;
    int windowRow;
    int windowColumn;
};

void store(const Sink &sink, const CellPlace &place, const kemd::Datum &value)
{
    if (sink.writer) {
        sink.writer->setValue(place.windowRow, place.windowColumn, value);
    }
    else {
        sink.table->setValue(place.row, place.column, value);
    }
}

// `value` converted to the type of `column` and written as `store` does;
// false with the conversion's error in `*result`.  Apart from the value
// step, so that a write without conversion sets up no buffer.
bool writeConverted(kemd::ManagedDatum *result,
                    const Sink         &sink,
                    const CellPlace    &place,
                    const kemd::Datum  &value)
{
    // The converted value lives on the stack until it is written.
    kemma::LocalSequentialAllocator<512> buffer(sink.allocator);
    kemd::ManagedDatum                   converted(&buffer);
    kemd::ManagedDatum                   error(&buffer);
    const kemd::Datum *stored = tukp::ColumnTypeUtil::convert(
                &converted, &error, value, sink.table->columnInfo(place.column).type);
    if (stored->type() == kemd::Datum::e_ERROR) {
        result->assign(*stored);
        return false;
    }
    store(sink, place, *stored);
    return true;
}

// The value step: tests `value`, converts it to the type of `column` in
// the coerced forms, and writes it at (row, column) or, through the
// writer, at the window offsets.  False with the error in `*result`.
bool writeValue(kemd::ManagedDatum *result,
                const Sink         &sink,
                const CellPlace    &place,
                const kemd::Datum  &value)
{
    if (!mejp::CellValueCheck::checkValue(result, value)) {
        return false;
    }
    if (sink.coerce) {
        return writeConverted(result, sink, place, value);
    }
    store(sink, place, value);
    return true;
}

// A read element through the value step: a read that failed (a
// throwing getter) is the writer's failure, not a stored error cell.
// Starts on a cache line: a bulk insert runs it once a cell, and its speed
// was seen to move by an eighth with where unrelated code before it ended.
[[gnu::aligned(64)]] bool writeRead(kemd::ManagedDatum *result,
               const Sink         &sink,
               const CellPlace    &place,
               const kemd::Datum  &value)
{
    if (value.isOwnCopy() && !sink.coerce) {
        // A number, the usual element: it passes every test as it is.
        store(sink, place, value);
        return true;
    }
    if (value.type() == kemd::Datum::e_ERROR) {
        result->assign(value);
        return false;
    }
    return writeValue(result, sink, place, value);
}

// Element `index` of `array` through the value step, read into
// `*scratch`, which is reset when the element is done: one buffer serves
// every element of a write.  A read that fails (a throwing getter) is the
// writer's failure, not a stored error cell.
bool writeElement(kemd::ManagedDatum                 *result,
                  const Sink                         &sink,
                  kemma::BufferedSequentialAllocator *scratch,
                  zukp::ScriptObject                 *array,
                  int                                 index,
                  const CellPlace                    &place)
{
    bool written;
    {
        kemd::ManagedDatum element(scratch);
        written = writeRead(result, sink, place, array->getElement(index, &element));
    }
    scratch->reset();
    return written;
}

// Calls `step(index, value)` for the elements [`from`, `count`) of `array`
// one by one, each read (an element that cannot be read is handed over as
// its error value) into `*scratch`, which is reset when the element is
// done; true when every step gave true.
template <class STEP>
bool stepEachRead(kemma::BufferedSequentialAllocator *scratch,
                  zukp::ScriptObject                 *array,
                  int                                 from,
                  int                                 count,
                  const STEP                         &step)
{
    for (int index = from; index < count; ++index) {
        bool done;
        {
            kemd::ManagedDatum element(scratch);
            done = step(index, array->getElement(index, &element));
        }
        scratch->reset();
        if (!done) {
            return false;
        }
    }
    return true;
}

// The visitor of `stepEach`: the steps of the elements from `from` below
// the count read before, in order, until one gives false; the elements
// before `from` (taken already) pass by.
template <class STEP>
class StepVisitor : public meft::ElementVisitor {
  public:
    StepVisitor(const STEP &step, int from, int count)
    : d_step(step)
    , d_count(count)
    , d_visited(from)
    {}
    ~StepVisitor() = default;

    bool visit(int index, const kemd::Datum &value) override
    {
        if (index < d_visited) {
            return true;
        }
        if (index != d_visited || index >= d_count) {
            return false;  // past the count (or out of turn): read one by one
        }
        if (!d_step(index, value)) {
            d_failed = true;
            return false;
        }
        ++d_visited;
        return true;
    }

    int  visited() const { return d_visited; }
    bool failed() const { return d_failed; }

  private:
    const STEP &d_step;
    int         d_count;
    int         d_visited;
    bool        d_failed = false;
};

// `stepEachRead` from `from`, with the elements read in one pass of the array
// (`visitElements`, which an engine serves without a call per element)
// as far as it gives them; a read that fails is handed to its step as the
// element's error value, as the read of that element alone gives it, and
// elements the pass did not give are read one by one.  The pass reads
// into `passAllocator` (an engine keeps every element of a pass there
// until it ends), then `*scratch` is reset.
template <class STEP>
bool stepEach(kyrma::Allocator                   *passAllocator,
              kemma::BufferedSequentialAllocator *scratch,
              zukp::ScriptObject                 *array,
              int                                 from,
              int                                 count,
              const STEP                         &step)
{
    bool done = true;
    {
        StepVisitor<STEP>  visitor(step, from, count);
        kemd::ManagedDatum read(passAllocator);
        const kemd::Datum &outcome = array->visitElements(&visitor, &read);
        from = visitor.visited();
        if (visitor.failed()) {
            done = false;
        }
        else if (outcome.type() == kemd::Datum::e_ERROR && from < count) {
            done = step(from, outcome);
            ++from;
        }
    }
    scratch->reset();
    return done && stepEachRead(scratch, array, from, count, step);
}

// The bracket of one bulk write: a window writer that is released, or a
// transaction that is ended, when the write is over (failed or not).  Each
// write calls `end` once it is done, so that what the table's end
// throws (an observer's failure) reaches the caller; a write left by an
// exception ends in the destructor, which keeps that first exception (a
// destructor that threw would end the process).
class WriteScope {
  public:
    WriteScope(tukp::MutableTable *table, bool transaction)
    {
        if (transaction) {
            d_transaction.emplace(table);
        }
    }
    WriteScope(const WriteScope &)            = delete;
    WriteScope &operator=(const WriteScope &) = delete;

    // The window applied, then the transaction ended.
    void end()
    {
        d_writer.reset();
        if (d_transaction) {
            d_transaction->end();
        }
    }

    kyrma::ManagedPtr<tukp::WindowWriter> *writerSlot() { return &d_writer; }
    tukp::WindowWriter *writer() const { return d_writer.get(); }

  private:
    // Declared first so that it ends after the writer is released.
    std::optional<tukb::TransactionGuard> d_transaction;
    kyrma::ManagedPtr<tukp::WindowWriter> d_writer;
};

// How many leading numbers of a row are read in one step (`readNumbers`).
constexpr int k_NUMBERS = 64;

// The `count` numbers at `numbers`, the leading elements of row `i` of an
// array of arrays, written at table row `row` + i from column 0: through
// the writer in one call (a number passes every test as it is), else
// through the value step each.  False with the error in `*result`.
bool writeNumbers(kemd::ManagedDatum *result,
                  const Sink         &sink,
                  const kemd::Datum  *numbers,
                  int                 count,
                  int                 i,
                  int                 row)
{
    if (sink.writer && !sink.coerce) {
        sink.writer->setValues(i, 0, numbers, count);
        return true;
    }
    for (int j = 0; j < count; ++j) {
        if (!writeRead(result, sink, {row + i, j, i, j}, numbers[j])) {
            return false;
        }
    }
    return true;
}

// The refusal of row `i` of an array of arrays that is not an array.  Out
// of line, so that the write of a row sets up no text buffer.
[[gnu::noinline]] bool failRowNotArray(kemd::ManagedDatum *result,
                                       kyrma::Allocator   *allocator,
                                       int                 i)
{
    TextBuffer         textBuffer(allocator);
    mefs::MemOutStream text(&textBuffer);
    text << "expected an array of arrays!"
         << " (not array at position " << i << ")";
    fail(result, text.str());
    return false;
}

// The refusal of row `i` of an array of arrays, of `width` values, wider
// than the table's `numColumns`.  Out of line, as `failRowNotArray`.
[[gnu::noinline]] bool failRowTooWide(kemd::ManagedDatum *result,
                                      kyrma::Allocator   *allocator,
                                      int                 i,
                                      int                 width,
                                      int                 numColumns)
{
    TextBuffer         textBuffer(allocator);
    mefs::MemOutStream text(&textBuffer);
    text << "Invalid number of values at position " << i << ". "
         << "Number of values in each inner array must not exceed "
            "the number of columns in this table. Specified "
         << width << " values, this.numColumns = " << numColumns;
    fail(result, text.str());
    return false;
}

// Row `i` of an array of arrays, `inner`, through the value step at table
// row `row` + i: its leading numbers read in one step into `numbers` (room
// for `k_NUMBERS`) where the array serves that, the other elements read
// through `*scratch`.  False with the error in `*result`.
bool writeRow(kemd::ManagedDatum                 *result,
              const Sink                         &sink,
              kemma::BufferedSequentialAllocator *scratch,
              kemd::Datum                        *numbers,
              const kemd::Datum                  &inner,
              int                                 i,
              int                                 row,
              int                                 numColumns)
{
    if (!isScriptKind(inner, zukp::ScriptObject::e_ARRAY)) [[unlikely]] {
        return failRowNotArray(result, sink.allocator, i);
    }
    zukp::ScriptObject *cells = zuku::DatumUtil::scriptObject(inner);
    int                 width = -1;
    const int           read  = cells->readNumbers(numbers, k_NUMBERS, &width);
    if (read < 0 || width < 0) [[unlikely]] {
        width = readValuesCount(result, cells);
        if (width < 0) {
            return false;
        }
    }
    if (width > numColumns) [[unlikely]] {
        return failRowTooWide(result, sink.allocator, i, width, numColumns);
    }
    // The leading numbers at once, the rest through the value step.
    const int taken = std::min(std::max(read, 0), width);
    if (!writeNumbers(result, sink, numbers, taken, i, row)) {
        return false;
    }
    if (read >= 0 && taken == width) [[likely]] {
        return true;  // no element left for a pass
    }
    return stepEach(scratch, scratch, cells, taken, width,
                    [&](int j, const kemd::Datum &value) {
                        return writeRead(result, sink, {row + i, j, i, j}, value);
                    });
}

void insertWithValues(kemd::ManagedDatum *result,
                      tukp::MutableTable *table,
                      int                 row,
                      const kemd::Datum  &values,
                      bool                useWindowWriter,
                      bool                coerce,
                      kyrma::Allocator   *allocator)
{
    TableSize                 size;
    zukp::ScriptObject *const rows = startArrayWrite(result, table, values, &size);
    if (!rows) {
        return;
    }
    const int numRows    = size.numRows;
    const int numColumns = size.numColumns;
    if (row < 0 || row > numRows) {
        TextBuffer         buffer(allocator);
        mefs::MemOutStream text(&buffer);
        text << "'row' is out of bounds!  row === " << row
             << ", this.numRows === " << numRows;
        fail(result, text.str());
        return;
    }
    const int count = readValuesCount(result, rows);
    if (count < 0) {
        return;
    }

    WriteScope scope(table, !useWindowWriter);
    // Every return of the write comes back here for the end.
    [&] {
        if (useWindowWriter) {
            table->insertRows(scope.writerSlot(), tukt::IndexRange{row, count});
        }
        else {
            table->insertRows(tukt::IndexRange{row, count});
        }
        const Sink                            sink{table, scope.writer(), coerce, allocator};
        kemma::LocalSequentialAllocator<1024> scratch(allocator);
        kemma::LocalSequentialAllocator<1024> rowScratch(allocator);
        // The rows' pass reads into `allocator`: a row read stays only while
        // its cells are written.
        kemd::Datum numbers[k_NUMBERS];
        const bool  written = stepEach(allocator, &rowScratch, rows, 0, count,
                                      [&](int i, const kemd::Datum &inner) {
                                          return writeRow(result, sink, &scratch, numbers,
                                                          inner, i, row, numColumns);
                                      });
        if (!written) {
            return;
        }
        result->clear();
    }();
    scope.end();
}

void setByName(kemd::ManagedDatum *result,
               tukp::MutableTable *table,
               int                 row,
               const kemd::Datum  &values,
               bool                coerce,
               kyrma::Allocator   *allocator)
{
    if (!isScriptKind(values, zukp::ScriptObject::e_OBJECT)) {
        fail(result, "expected an object");
        return;
    }
    const int numRows = table->numRows();
    if (row < 0 || row >= numRows) {
        TextBuffer         buffer(allocator);
        mefs::MemOutStream text(&buffer);
        text << "row " << row << " is out of bounds!";
        fail(result, text.str());
        return;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(values);

    WriteScope scope(table, true);
    // Every return of the write comes back here for the end.
    [&] {
        kemma::LocalSequentialAllocator<4096> buffer(allocator);
        std::pmr::vector<std::pmr::string>    names(&buffer);
        const kemd::Datum &listed = object->fieldNames(&names, result);
        if (listed.type() == kemd::Datum::e_ERROR) {
            return;  // the object's own failure stands
        }
        const Sink sink{table, nullptr, coerce, allocator};
        for (const std::pmr::string &name : names) {
            const int column = table->columnIndex(name);
            if (column < 0) {
                TextBuffer         textBuffer(allocator);
                mefs::MemOutStream text(&textBuffer);
                text << "unable to set a value for column \"" << name
                     << "\" as it does not exist!";
                fail(result, text.str());
                return;
            }
            kemma::LocalSequentialAllocator<1024> valueBuffer(allocator);
            kemd::ManagedDatum                    property(&valueBuffer);
            const kemd::Datum &value = object->getField(name, &property);
            if (value.type() == kemd::Datum::e_ERROR) {
                result->assign(value);
                return;
            }
            if (!writeValue(result, sink, {row, column, 0, 0}, value)) {
                return;
            }
        }
        result->clear();
    }();
    scope.end();
}

// What tells a row range from a column range: the values run along row
// `fixed` from column `offset`, or down column `fixed` from row `offset`.
// A column range may start one past the last row (an empty write at the
// end); a row range must start on a column.
enum Line { e_ALONG_ROW, e_DOWN_COLUMN };

void setRange(kemd::ManagedDatum *result,
              tukp::MutableTable *table,
              Line                line,
              int                 fixed,
              int                 offset,
              const kemd::Datum  &values,
              bool                useWindowWriter,
              bool                coerce,
              kyrma::Allocator   *allocator)
{
    TableSize                 size;
    zukp::ScriptObject *const array = startArrayWrite(result, table, values, &size);
    if (!array) {
        return;
    }
    const bool alongRow = line == e_ALONG_ROW;
    const int  numFixed = alongRow ? size.numRows : size.numColumns;
    const int  length   = alongRow ? size.numColumns : size.numRows;
    TextBuffer         buffer(allocator);
    mefs::MemOutStream text(&buffer);
    if (fixed < 0 || fixed >= numFixed) {
        text << (alongRow ? "row " : "column ") << fixed
             << " is out of bounds!";
        fail(result, text.str());
        return;
    }
    if (offset < 0 || (alongRow ? offset >= length : offset > length)) {
        text << "offset " << offset << " is out of bounds!";
        fail(result, text.str());
        return;
    }
    const int count = readValuesCount(result, array);
    if (count < 0) {
        return;
    }
    if (Wide(offset) + count > length) {
        text << "the size of the array (" << count << ") plus the offset ("
             << offset << ") exceeds the number of "
             << (alongRow ? "columns" : "rows") << " (" << length
             << ")!";
        fail(result, text.str());
        return;
    }

    WriteScope scope(table, !useWindowWriter);
    // Every return of the write comes back here for the end.
    [&] {
        if (useWindowWriter) {
            table->windowWriter(scope.writerSlot(),
                                alongRow
                                    ? tukt::CellRange{fixed, 1, offset, count}
                                    : tukt::CellRange{offset, count, fixed, 1});
        }
        const Sink                            sink{table, scope.writer(), coerce, allocator};
        kemma::LocalSequentialAllocator<1024> scratch(allocator);
        for (int j = 0; j < count; ++j) {
            const CellPlace place = alongRow ? CellPlace{fixed, offset + j, 0, j}
                                             : CellPlace{offset + j, fixed, j, 0};
            const bool      written = writeElement(result, sink, &scratch, array, j, place);
            if (!written) {
                return;
            }
        }
        result->clear();
    }();
    scope.end();
}

}  // close unnamed namespace

// ---- moves

tukt::IndexMove MutableTableUtil::normalizeMove(const tukt::IndexMove &move)
{
    const int d = move.destination;
    const int s = move.position;
    const int c = move.count;
    if (d <= s) {
        return move;
    }
    if (Wide(d) <= Wide(s) + c) {
        return tukt::IndexMove{s, s, c};
    }
    return tukt::IndexMove{s, s + c, d - (s + c)};
}

tukt::IndexMove MutableTableUtil::blockMove(int destination,
                                            int source,
                                            int count)
{
    if (destination > source) {
        // The entries between the block and its place move up before it.
        return tukt::IndexMove{source, source + count, destination - source};
    }
    return tukt::IndexMove{destination, source, count};
}

bool MutableTableUtil::isBlockMoveInBounds(int destination,
                                           int source,
                                           int count,
                                           int size)
{
    return count >= 0 && source >= 0 && Wide(source) + count <= size &&
           destination >= 0 && Wide(destination) + count <= size;
}

// ---- row edits

void MutableTableUtil::insertRows(kemd::ManagedDatum *result,
                                  tukp::MutableTable *table,
                                  int                 row,
                                  int                 count)
{
    editRows(result, table, row, count, k_ROW_INSERT);
}

void MutableTableUtil::removeRows(kemd::ManagedDatum *result,
                                  tukp::MutableTable *table,
                                  int                 row,
                                  int                 count)
{
    editRows(result, table, row, count, k_ROW_REMOVAL);
}

void MutableTableUtil::moveRow(kemd::ManagedDatum *result,
                               tukp::MutableTable *table,
                               int                 row,
                               int                 destination)
{
    const int numRows = table->numRows();
    if (row < 0 || row >= numRows || destination < 0 ||
        destination > numRows) {
        TextBuffer         buffer(result->allocator());
        mefs::MemOutStream text(&buffer);
        text << "'row'/'destination' is out of bounds!  row === " << row
             << ", destination === " << destination
             << ", this.numRows === " << numRows;
        fail(result, text.str());
        return;
    }
    result->clear();
    const tukt::IndexMove move =
                          normalizeMove(tukt::IndexMove{destination, row, 1});
    if (move.destination != move.position) {
        table->moveRows(move);
    }
}

void MutableTableUtil::moveRows(kemd::ManagedDatum *result,
                                tukp::MutableTable *table,
                                int                 destination,
                                int                 source,
                                int                 count)
{
    const int numRows = table->numRows();
    if (!isBlockMoveInBounds(destination, source, count, numRows)) {
        TextBuffer         buffer(result->allocator());
        mefs::MemOutStream text(&buffer);
        text << "'source'/'destination' is out of bounds!  destination == "
             << destination << ", source == " << source
             << ", count == " << count << ", this.numRows === " << numRows;
        fail(result, text.str());
        return;
    }
    result->clear();
    if (destination == source || count == 0) {
        return;
    }
    table->moveRows(blockMove(destination, source, count));
}

// ---- bulk writers

// Each bulk writer comes as a pair, the second converting every value to
// its column's type before it is written.  One definition makes both, so
// that the two cannot drift apart: `STEP` is called with the arguments
// listed, whether to convert, and the allocator.
#define MEJPI_WRITER_PAIR(NAME, PARAMETERS, STEP, ...)                        \
    void MutableTableUtil::NAME PARAMETERS                                    \
    {                                                                         \
        STEP(__VA_ARGS__, false, allocator);                                  \
    }                                                                         \
                                                                              \
    void MutableTableUtil::NAME##Coerced PARAMETERS                           \
    {                                                                         \
        STEP(__VA_ARGS__, true, allocator);                                   \
    }

MEJPI_WRITER_PAIR(insertRowsWithValues,
                  (kemd::ManagedDatum *result,
                   tukp::MutableTable *table,
                   int                 row,
                   const kemd::Datum  &values,
                   bool                useWindowWriter,
                   kyrma::Allocator   *allocator),
                  insertWithValues, result, table, row, values, useWindowWriter)

MEJPI_WRITER_PAIR(setRowValuesByName,
                  (kemd::ManagedDatum *result,
                   tukp::MutableTable *table,
                   int                 row,
                   const kemd::Datum  &values,
                   kyrma::Allocator   *allocator),
                  setByName, result, table, row, values)

// The row and the column range writers take the same arguments.
#define MEJPI_RANGE_PARAMETERS                                                \
    (kemd::ManagedDatum *result,                                              \
     tukp::MutableTable *table,                                               \
     int                 index,                                               \
     int                 offset,                                              \
     const kemd::Datum  &values,                                              \
     bool                useWindowWriter,                                     \
     kyrma::Allocator   *allocator)

MEJPI_WRITER_PAIR(setRowValuesByRange, MEJPI_RANGE_PARAMETERS,
                  setRange, result, table, e_ALONG_ROW, index, offset, values,
                  useWindowWriter)

MEJPI_WRITER_PAIR(setColumnValuesByRange, MEJPI_RANGE_PARAMETERS,
                  setRange, result, table, e_DOWN_COLUMN, index, offset,
                  values, useWindowWriter)

#undef MEJPI_RANGE_PARAMETERS
#undef MEJPI_WRITER_PAIR

}  // namespace mejpi
