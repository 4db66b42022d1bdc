/*
 * Lets native algorithms read, write and reshape a table through COM calls. The reader holds the
 * shared query code, the writer adds cell writes, transactions and row and column changes on top
 * of it, and the schema reader offers column names alone. Most reader and writer calls open a call
 * record on the context and object id set at construction, then check their arguments, then touch
 * the table. The table and the host are held as plain pointers and must outlive the adaptors' use
 * of them.
 */
#include <pvud_tableadaptors.h>

#include <pvud_callrecord.h>
#include <pvud_instrumentorargumentsutil.h>
#include <pvud_variantutil.h>

#include <pvudp_context.h>

#include <tuzxa_algorithmhost.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_mutabletable.h>
#include <tukp_table.h>
#include <tukp_tableerror.h>

#include <tucp_argumentwriter.h>

#include <vibu_bstrutil.h>

#include <kitwin_comerror.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>

#include <cstring>
#include <string>
#include <vector>

KIVL_LOG_SET_CATEGORY("PVUD.TABLEADAPTORS");

namespace pvud {
namespace {

// `columnName` of both the reader and the schema reader.
HRESULT readColumnName(const tukp::Table *table, BSTR *name, LONG column)
{
    // The column is checked before the out pointer, so a bad column answers S_FALSE even when
    // `name` is null. E_INVALIDARG is left for a valid column with nowhere to put its name.
    if (column < 0 || column >= table->numColumns()) {
        return S_FALSE;
    }
    if (!name) {
        return E_INVALIDARG;
    }
    *name = VariantUtil::newBstr(table->columnInfo(column).name);
    return S_OK;
}

// Whether [position, position + count) lies inside [0, size).
bool rangeInside(LONG position, LONG count, int size)
{
    // The sum is taken in 64 bits because a large position plus a count could overflow a LONG.
    // With size 5, position 3 and count 2 pass (5 <= 5), while 3 and 3 fail (6 > 5). An empty
    // range at the very end, position 5 and count 0, passes.
    return position >= 0 && count >= 0 && std::int64_t(position) + count <= size;
}

// Logs a shape operation refused for its arguments.
HRESULT refuseRange(const char *operation, LONG position, LONG count, int size)
{
    KIVL_LOG_ERROR << operation << ": range (" << position << ", " << count
                   << ") is outside the table's " << size;
    return E_INVALIDARG;
}

// Callers pass `call.arguments()` or `call.result()` straight in; a null one means there is
// nothing to write to, and the call is skipped.
void writeIntArgument(tukp::InstrumentorArguments *arguments, const char *name, int value)
{
    if (arguments) {
        arguments->writer()->writeInt(name, value);
    }
}

}  // close unnamed namespace

// ---- TableReaderComAdaptor

TableReaderComAdaptor::TableReaderComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                                             tukp::Table                      *table,
                                             const char                       *className,
                                             const char                       *name,
                                             std::shared_ptr<pvudp::Context>   context)
: ComObject(std::move(allocator))
, d_table_p(table)
, d_context(std::move(context))
, d_objectId(d_context ? d_context->createNode() : 0)
{
    // Uses the members, since both parameters were moved from by now; `this->` is needed because
    // the parameter `allocator` hides the accessor. Without a context the object id is 0 and the
    // record gets a null context.
    CallRecord call(d_context.get(), d_objectId, className,
                    nyqt::FunctionType::e_CONSTRUCTOR, this->allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        arguments->writer()->writeString("name", name);
    }
}

TableReaderComAdaptor::~TableReaderComAdaptor() = default;

// A null `count` does not stop the call early: the table is still read and the value still offered
// to the record, and only then is E_INVALIDARG returned. `numColumns` behaves the same way.
HRESULT TableReaderComAdaptor::numRows(LONG *count)
{
    CallRecord call(d_context.get(), d_objectId, "numRows",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    const int rows = d_table_p->numRows();
    if (count) {
        *count = rows;
    }
    writeIntArgument(call.result(), "value", rows);
    return count ? S_OK : E_INVALIDARG;
}

HRESULT TableReaderComAdaptor::numColumns(LONG *count)
{
    CallRecord call(d_context.get(), d_objectId, "numColumns",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    const int columns = d_table_p->numColumns();
    if (count) {
        *count = columns;
    }
    writeIntArgument(call.result(), "value", columns);
    return count ? S_OK : E_INVALIDARG;
}

HRESULT TableReaderComAdaptor::columnName(BSTR *name, LONG column)
{
    CallRecord call(d_context.get(), d_objectId, "columnName",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    // Only the requested column is written to the record; the name found is not.
    writeIntArgument(call.arguments(), "column", column);
    return readColumnName(d_table_p, name, column);
}

HRESULT TableReaderComAdaptor::columnIndex(BSTR name, LONG *column)
{
    CallRecord call(d_context.get(), d_objectId, "columnIndex",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        InstrumentorArgumentsUtil::writeBstr(arguments, "name", name);
    }
    // A null out pointer answers E_FAIL here, the same code as a name that is not found, where the
    // other reader methods use E_INVALIDARG.
    if (!column) {
        return E_FAIL;
    }
    const int columns = d_table_p->numColumns();
    // Scans from the left, so the first of several columns with the same name wins. Each call
    // converts names until it finds a match, which makes it costly to repeat per cell; look the
    // index up once and reuse it.
    for (int i = 0; i < columns; ++i) {
        BSTR       candidate = VariantUtil::newBstr(d_table_p->columnInfo(i).name);
        // Flags of 0 ask for no case folding, so "Price" does not match "price".
        const bool equal     = VarBstrCmp(candidate, name, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
        // Freed before the result is tested, so the early return does not leak the string.
        SysFreeString(candidate);
        if (equal) {
            *column = i;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT TableReaderComAdaptor::getValue(VARIANT *value, LONG row, LONG column)
{
    CallRecord call(d_context.get(), d_objectId, "getValue",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        arguments->writer()->writeInt("row", row).writeInt("column", column);
    }
    // These checks run before any cell is fetched, but after the row and column were recorded, so
    // a refused read still shows what was asked for.
    if (row < 0 || row >= d_table_p->numRows() || column < 0
        || column >= d_table_p->numColumns() || !value) {
        return E_INVALIDARG;
    }
    // The table may build the cell in this buffer and return a pointer to it, so the buffer has to
    // live until the conversion below is done.
    kemd::ManagedDatum buffer(allocator());
    const kemd::Datum *cell = d_table_p->valuePtr(&buffer, row, column);
    if (VariantUtil::fromDatum(value, *cell) != 0) {
        return S_FALSE;  // no VARIANT form: out untouched, nothing to record
    }
    if (tukp::InstrumentorArguments *result = call.result()) {
        InstrumentorArgumentsUtil::writeVariant(result, "value", value);
    }
    return S_OK;
}

HRESULT TableReaderComAdaptor::getColumnValues(VARIANT *values,
                                               LONG     column,
                                               LONG     startRow,
                                               LONG     count)
{
    const int rows = d_table_p->numRows();
    // `startRow` must name an existing row, so a table with no rows answers E_INVALIDARG even when
    // the count is negative. No call record has been opened at this point.
    if (!values || startRow < 0 || startRow >= rows || column < 0
        || column >= d_table_p->numColumns()) {
        return E_INVALIDARG;
    }
    // With 10 rows and `startRow` 4, 6 cells are available: a count of -1 becomes 6, 6 is accepted
    // and 7 is refused rather than shortened. A count of 0 gives an empty array.
    const LONG available = rows - startRow;
    if (count < 0) {
        count = available;
    }
    else if (count > available) {
        return E_INVALIDARG;
    }
    // The new elements start zeroed, which is VT_EMPTY, so cells skipped below remain valid
    // VARIANTs.
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(count));
    if (!array) {
        return E_OUTOFMEMORY;
    }
    // Clearing waits until the array exists, so a failed allocation leaves the caller's value as
    // it was. The caller must have initialised `values`, because VariantClear acts on whatever
    // type it finds there. From here on the array belongs to `values`.
    VariantClear(values);
    values->vt     = VT_ARRAY | VT_VARIANT;
    values->parray = array;
    VARIANT *const elements = static_cast<VARIANT *>(array->pvData);
    const int      level    = d_context ? d_context->recordingLevel() : 0;
    // At these two levels the call opens no record of its own; each cell gets a `getValue` record
    // instead.
    if (level == pvudp::Context::e_RECORD_WITH_VALUES || level == pvudp::Context::e_RECORD_CALLS_ONLY) {
        for (LONG i = 0; i < count; ++i) {
            // Through the interface, so each cell is recorded as a read.
            VARIANT cell;
            VariantInit(&cell);
            getValue(&cell, startRow + i, column);
            if (cell.vt != VT_EMPTY) {
                // Moves the cell by its bytes, so a string it holds now belongs to the array
                // element. `cell` must not be cleared afterwards, or the element would point at
                // freed memory.
                std::memcpy(static_cast<void *>(&elements[i]), &cell, sizeof cell);
            }
        }
        return S_OK;
    }
    // Nothing records: one frame (the scope hook entered once) for the
    // whole read, each cell converted straight into its element (a cell
    // without a VARIANT form leaves it empty).
    CallRecord         call(d_context.get(), d_objectId, "getColumnValues",
                            nyqt::FunctionType::e_FUNCTION, allocator());
    kemd::ManagedDatum buffer(allocator());
    for (LONG i = 0; i < count; ++i) {
        // One buffer serves every row, so each cell must be fully converted before the next
        // `valuePtr` call may reuse it.
        VariantUtil::fromDatum(&elements[i], *d_table_p->valuePtr(&buffer, startRow + i, column));
    }
    return S_OK;
}

// ---- TableWriterComAdaptor

TableWriterComAdaptor::TableWriterComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                                             tukp::Table                      *table,
                                             const char                       *className,
                                             const char                       *name,
                                             tuzxa::AlgorithmHost             *host,
                                             std::shared_ptr<pvudp::Context>   context)
: ComObject(std::move(allocator), table, className, name, std::move(context))
, d_mutable_p(dynamic_cast<tukp::MutableTable *>(table))
, d_host_p(host)
{}

TableWriterComAdaptor::~TableWriterComAdaptor() = default;

// This and the next five overrides name the base class explicitly; an unqualified call would
// recurse into the override itself. The call record is opened in the base method, so adding one
// here would record each read twice.
HRESULT TableWriterComAdaptor::numRows(LONG *count)
{
    return TableReaderComAdaptor::numRows(count);
}

HRESULT TableWriterComAdaptor::numColumns(LONG *count)
{
    return TableReaderComAdaptor::numColumns(count);
}

HRESULT TableWriterComAdaptor::columnName(BSTR *name, LONG column)
{
    return TableReaderComAdaptor::columnName(name, column);
}

HRESULT TableWriterComAdaptor::columnIndex(BSTR name, LONG *column)
{
    return TableReaderComAdaptor::columnIndex(name, column);
}

HRESULT TableWriterComAdaptor::getValue(VARIANT *value, LONG row, LONG column)
{
    return TableReaderComAdaptor::getValue(value, row, column);
}

HRESULT TableWriterComAdaptor::getColumnValues(VARIANT *values,
                                               LONG     column,
                                               LONG     startRow,
                                               LONG     count)
{
    return TableReaderComAdaptor::getColumnValues(values, column, startRow, count);
}

// A host takes precedence: when there is one, the table's own transaction is not started from
// here. Without a host the table is used directly if it is a MutableTable, and otherwise the call
// does nothing and still answers S_OK.
HRESULT TableWriterComAdaptor::beginTransaction()
{
    if (d_host_p) {
        d_host_p->beginOutputTransaction();
    }
    else if (d_mutable_p) {
        d_mutable_p->beginTransaction();
    }
    return S_OK;
}

HRESULT TableWriterComAdaptor::endTransaction()
{
    // Chooses its target by the same test as `beginTransaction`, so that a pair of calls reaches
    // the same object; change the two together.
    if (d_host_p) {
        d_host_p->endOutputTransaction();
    }
    else if (d_mutable_p) {
        d_mutable_p->endTransaction();
    }
    return S_OK;
}

// Answers S_OK whatever the table says. A refused write shows only in `*status`, so a caller that
// passes a null `status` cannot tell. It writes through the plain table pointer, so it does not
// depend on the table being a MutableTable.
HRESULT TableWriterComAdaptor::setValue(LONG *status, LONG row, LONG column, VARIANT *value)
{
    CallRecord call(context().get(), objectId(), "setValue",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        arguments->writer()->writeInt("row", row).writeInt("column", column);
        if (value) {
            InstrumentorArgumentsUtil::writeVariant(arguments, "value", value);
        }
    }
    // Small values are built in 256 bytes on the stack, and larger ones fall back to the object's
    // allocator. The arena is declared before the datum and the error that use it, so it is
    // destroyed last.
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum                   datum(&arena);
    // A null `value` leaves the datum in its initial null state, so the cell is written as null.
    if (value) {
        VariantUtil::toDatum(&datum, value);  // no datum form: null is written
    }
    tukp::TableError error(&arena);
    const int        result = table()->setValueChecked(&error, row, column, datum.datum());
    if (status) {
        *status = result;
    }
    return S_OK;
}

// The shape operations share one order: record the arguments, answer E_FAIL if the table is not a
// MutableTable, answer E_INVALIDARG for a bad range, then change the table. A refused call is
// therefore recorded but changes nothing.
HRESULT TableWriterComAdaptor::removeColumns(LONG column, LONG count)
{
    CallRecord call(context().get(), objectId(), "removeColumns",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    writeIntArgument(call.arguments(), "column", column);
    writeIntArgument(call.arguments(), "count", count);
    if (!d_mutable_p) {
        return E_FAIL;
    }
    if (!rangeInside(column, count, d_mutable_p->numColumns())) {
        return refuseRange("removeColumns", column, count, d_mutable_p->numColumns());
    }
    d_mutable_p->removeCols(tukt::IndexRange{column, count});
    return S_OK;
}

HRESULT TableWriterComAdaptor::moveColumns(LONG column, LONG count, LONG destination)
{
    CallRecord call(context().get(), objectId(), "moveColumns",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    writeIntArgument(call.arguments(), "destination", destination);
    writeIntArgument(call.arguments(), "column", column);
    writeIntArgument(call.arguments(), "count", count);
    if (!d_mutable_p) {
        return E_FAIL;
    }
    const int columns = d_mutable_p->numColumns();
    // The destination may equal the column count, one past the last column.
    if (!rangeInside(column, count, columns) || destination < 0 || destination > columns) {
        return refuseRange("moveColumns", column, count, columns);
    }
    // IndexMove takes the destination first, unlike this method's own parameters. All three are
    // integers, so the compiler would not notice a swap.
    d_mutable_p->moveCols(tukt::IndexMove{destination, column, count});
    return S_OK;
}

HRESULT TableWriterComAdaptor::insertColumns(LONG                      column,
                                             const ColumnHeaderRecord *headers,
                                             LONG                      count)
{
    CallRecord call(context().get(), objectId(), "insertColumns",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        arguments->writer()->writeInt("column", column);
        InstrumentorArgumentsUtil::writeColumnHeaders(arguments, "headers", headers, count);
    }
    if (!d_mutable_p) {
        return E_FAIL;
    }
    const int columns = d_mutable_p->numColumns();
    // Inserting at the end is allowed, so a table of 5 columns accepts positions 0 to 5. Null
    // headers are accepted only with a count of 0.
    if (column < 0 || column > columns || count < 0 || (count > 0 && !headers)) {
        return refuseRange("insertColumns", column, count, columns);
    }
    std::vector<tukp::ColumnInfo> infos;
    // Depends on the check above: a negative count cast to size_t would become a huge reservation.
    infos.reserve(std::size_t(count));
    for (LONG i = 0; i < count; ++i) {
        std::string name;
        vibu::BstrUtil::toUtf8(&name, headers[i].name);  // null: empty
        // The type number is cast unchanged, so a header must carry the numeric value of a
        // ColumnType enumerator.
        infos.emplace_back(name, tukp::ColumnType(headers[i].type), allocator());
    }
    // The table gets a pointer into the local vector, which lasts only until this method returns.
    d_mutable_p->insertCols(column, infos.data(), count);
    return S_OK;
}

HRESULT TableWriterComAdaptor::removeRows(LONG row, LONG count)
{
    CallRecord call(context().get(), objectId(), "removeRows",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    writeIntArgument(call.arguments(), "row", row);
    writeIntArgument(call.arguments(), "count", count);
    if (!d_mutable_p) {
        return E_FAIL;
    }
    if (!rangeInside(row, count, d_mutable_p->numRows())) {
        return refuseRange("removeRows", row, count, d_mutable_p->numRows());
    }
    d_mutable_p->removeRows(tukt::IndexRange{row, count});
    return S_OK;
}

HRESULT TableWriterComAdaptor::moveRows(LONG row, LONG count, LONG destination)
{
    CallRecord call(context().get(), objectId(), "moveRows",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    writeIntArgument(call.arguments(), "destination", destination);
    // The first row is recorded as "source", where `moveColumns` records its first column as
    // "column"; code that reads recordings has to expect both.
    writeIntArgument(call.arguments(), "source", row);
    writeIntArgument(call.arguments(), "count", count);
    if (!d_mutable_p) {
        return E_FAIL;
    }
    const int rows = d_mutable_p->numRows();
    // With 4 rows, row 1 and count 2 may go to destinations 0 to 4, while destination 5 is
    // refused.
    if (!rangeInside(row, count, rows) || destination < 0 || destination > rows) {
        return refuseRange("moveRows", row, count, rows);
    }
    d_mutable_p->moveRows(tukt::IndexMove{destination, row, count});
    return S_OK;
}

HRESULT TableWriterComAdaptor::insertRows(LONG row, LONG count)
{
    CallRecord call(context().get(), objectId(), "insertRows",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    writeIntArgument(call.arguments(), "row", row);
    writeIntArgument(call.arguments(), "count", count);
    if (!d_mutable_p) {
        return E_FAIL;
    }
    const int rows = d_mutable_p->numRows();
    // `rangeInside` would not fit here, because the count may exceed the current size: 10 rows can
    // be inserted at row 3 of a 3-row table. Only the position is bounded by the table.
    if (row < 0 || row > rows || count < 0) {
        return refuseRange("insertRows", row, count, rows);
    }
    d_mutable_p->insertRows(tukt::IndexRange{row, count});
    return S_OK;
}

// ---- TableSchemaReaderComAdaptor

TableSchemaReaderComAdaptor::TableSchemaReaderComAdaptor(
                                        std::shared_ptr<kyrma::Allocator> allocator,
                                        tukp::Table                      *table)
: ComObject(std::move(allocator))
, d_table_p(table)
{}

// The schema reader has no context, so its calls are not recorded, and a null `count` is refused
// before the table is read.
HRESULT TableSchemaReaderComAdaptor::numColumns(LONG *count)
{
    if (!count) {
        return E_INVALIDARG;
    }
    *count = d_table_p->numColumns();
    return S_OK;
}

HRESULT TableSchemaReaderComAdaptor::columnName(BSTR *name, LONG column)
{
    // Shares the reader's helper, so both interfaces treat a bad column or a null `name` alike.
    return readColumnName(d_table_p, name, column);
}

}  // namespace pvud
