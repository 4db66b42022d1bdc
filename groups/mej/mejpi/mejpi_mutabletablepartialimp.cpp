#include <mejpi_mutabletablepartialimp.h>

#include <mejpi_mutabletableutil.h>
#include <mejpi_tableadapters.h>

#include <tukpi_mutabletablepartialimp.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_mutabletable.h>

#include <tukt_indexrange.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <mefs_memoutstream.h>

#include <cstdint>
#include <string_view>

namespace mejpi {
namespace {

typedef std::int64_t Wide;

// The largest column type code (ANY).
constexpr unsigned k_MAX_COLUMN_TYPE = 9;

void writeInts(CallFrame                        &frame,
               std::initializer_list<const char *> names,
               std::initializer_list<int>          values)
{
    tukp::InstrumentorArguments *arguments = frame.arguments();
    if (!arguments) {
        return;
    }
    const int *value = values.begin();
    for (const char *name : names) {
        arguments->writer()->writeInt(name, *value++);
    }
}

void failWith(kemd::ManagedDatum *result, std::string_view text)
{
    zuku::CallUtil::setUnspecifiedError(result, text);
}

}  // close unnamed namespace

MutableTablePartialImp::MutableTablePartialImp(zukp::Engine     *engine,
                                               mejgc::Context   *context,
                                               mejgc::Model     *model,
                                               std::string_view  name,
                                               std::string_view  typeName,
                                               kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, typeName, basicAllocator)
, d_mutableTable_p(nullptr)
, d_mutableTableImp_p(nullptr)
, d_windowWriterEnabled(true)
{
}

MutableTablePartialImp::~MutableTablePartialImp() = default;

void MutableTablePartialImp::registerScriptMethods(zukt::Blueprint *blueprint)
{
    typedef MutableTablePartialImp M;
    TablePartialImp::registerScriptMethods(blueprint);
    blueprint->addMethod("insertRows", TableAdapters::bindMethod(&M::insertRows));
    blueprint->addMethod("moveRow", TableAdapters::bindMethod(&M::moveRow));
    blueprint->addMethod("moveRows", TableAdapters::bindMethod(&M::moveRows));
    blueprint->addMethod("removeRows", TableAdapters::bindMethod(&M::removeRows));
    blueprint->addMethod("insertColumn",
                         TableAdapters::bindMethod(&M::insertColumn));
    blueprint->addMethod("moveColumn", TableAdapters::bindMethod(&M::moveColumn));
    blueprint->addMethod("moveColumns",
                         TableAdapters::bindMethod(&M::moveColumns));
    blueprint->addMethod("removeColumns",
                         TableAdapters::bindMethod(&M::removeColumns));
    blueprint->addMethod("disableWindowWriter",
                         TableAdapters::bindMethod(&M::disableWindowWriter));
    blueprint->addMethod("insertRowsWithValues",
                         TableAdapters::bindMethod(&M::insertRowsWithValues));
    blueprint->addMethod(
                  "insertRowsWithValuesCoerced",
                  TableAdapters::bindMethod(&M::insertRowsWithValuesCoerced));
    blueprint->addMethod("setRowValuesByName",
                         TableAdapters::bindMethod(&M::setRowValuesByName));
    blueprint->addMethod(
                    "setRowValuesByNameCoerced",
                    TableAdapters::bindMethod(&M::setRowValuesByNameCoerced));
    blueprint->addMethod("setRowValuesByRange",
                         TableAdapters::bindMethod(&M::setRowValuesByRange));
    blueprint->addMethod(
                   "setRowValuesByRangeCoerced",
                   TableAdapters::bindMethod(&M::setRowValuesByRangeCoerced));
    blueprint->addMethod("setColumnValuesByRange",
                         TableAdapters::bindMethod(&M::setColumnValuesByRange));
    blueprint->addMethod(
                "setColumnValuesByRangeCoerced",
                TableAdapters::bindMethod(&M::setColumnValuesByRangeCoerced));
}

void MutableTablePartialImp::setTable(
                                   kyrma::ManagedPtr<tukp::MutableTable> table)
{
    tukp::MutableTable *mutableTable = table.get();
    TablePartialImp::setTable(kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    d_mutableTable_p    = mutableTable;
    d_mutableTableImp_p =
                     dynamic_cast<tukpi::MutableTablePartialImp *>(mutableTable);
}

void MutableTablePartialImp::setEditingTarget(tukp::MutableTable *table)
{
    d_mutableTable_p    = table;
    d_mutableTableImp_p = dynamic_cast<tukpi::MutableTablePartialImp *>(table);
}

void MutableTablePartialImp::releaseTable()
{
    d_mutableTable_p    = nullptr;
    d_mutableTableImp_p = nullptr;
    TablePartialImp::releaseTable();
}

tukp::MutableTable *MutableTablePartialImp::editable(
                                             kemd::ManagedDatum *result) const
{
    if (!d_mutableTable_p) {
        zuku::CallUtil::setDisposedErrorDatum(result);
    }
    return d_mutableTable_p;
}

// ---- row edits

void MutableTablePartialImp::insertRows(kemd::ManagedDatum *result,
                                        int                 row,
                                        int                 count)
{
    CallFrame frame = recordCall("insertRows");
    writeInts(frame, {"row", "count"}, {row, count});
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::insertRows(result, table, row, count);
    }
}

void MutableTablePartialImp::moveRow(kemd::ManagedDatum *result,
                                     int                 row,
                                     int                 destination)
{
    CallFrame frame = recordCall("moveRow");
    writeInts(frame, {"row", "destination"}, {row, destination});
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::moveRow(result, table, row, destination);
    }
}

void MutableTablePartialImp::moveRows(kemd::ManagedDatum *result,
                                      int                 destination,
                                      int                 source,
                                      int                 count)
{
    CallFrame frame = recordCall("moveRows");
    writeInts(frame, {"destination", "source", "count"},
              {destination, source, count});
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::moveRows(result, table, destination, source, count);
    }
}

void MutableTablePartialImp::removeRows(kemd::ManagedDatum *result,
                                        int                 row,
                                        int                 count)
{
    CallFrame frame = recordCall("removeRows");
    writeInts(frame, {"row", "count"}, {row, count});
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::removeRows(result, table, row, count);
    }
}

// ---- column edits

void MutableTablePartialImp::insertColumn(kemd::ManagedDatum *result,
                                          int                 column,
                                          std::string_view    name,
                                          int                 type)
{
    CallFrame frame = recordCall("insertColumn");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("column", column);
        arguments->writer()->writeString("name", name);
        arguments->writer()->writeInt("type", type);
    }
    tukp::MutableTable *table = editable(result);
    if (!table) {
        return;
    }
    const int numColumns = table->numColumns();
    kemma::LocalSequentialAllocator<512> textBuffer(Base::allocator());
    mefs::MemOutStream                   text(&textBuffer);
    if (column < 0 || column > numColumns) {
        text << "'column' is out of bounds!  column === " << column
             << ", this.numColumns === " << numColumns;
        failWith(result, text.str());
        return;
    }
    if (unsigned(type) > k_MAX_COLUMN_TYPE) {
        text << "type (" << type << ") is not a valid column type!";
        failWith(result, text.str());
        return;
    }
    kemma::LocalSequentialAllocator<2048> buffer(Base::allocator());
    const tukp::ColumnInfo info(name, tukp::ColumnType(type), &buffer);
    table->insertCols(column, &info, 1);
}

void MutableTablePartialImp::moveColumn(kemd::ManagedDatum *result,
                                        int                 column,
                                        int                 destination)
{
    CallFrame frame = recordCall("moveColumn");
    writeInts(frame, {"column", "destination"}, {column, destination});
    tukp::MutableTable *table = editable(result);
    if (!table) {
        return;
    }
    const int numColumns = table->numColumns();
    if (column < 0 || column >= numColumns || destination < 0 ||
        destination > numColumns) {
        kemma::LocalSequentialAllocator<512> buffer(Base::allocator());
        mefs::MemOutStream                   text(&buffer);
        text << "'column'/'destination' is out of bounds!  column == "
             << column << ", destination == " << destination
             << ", this.numColumns === " << numColumns;
        failWith(result, text.str());
        return;
    }
    const tukt::IndexMove move = MutableTableUtil::normalizeMove(
                                       tukt::IndexMove{destination, column, 1});
    if (move.destination != move.position) {
        table->moveCols(move);
    }
}

void MutableTablePartialImp::moveColumns(kemd::ManagedDatum *result,
                                         int                 destination,
                                         int                 source,
                                         int                 count)
{
    CallFrame frame = recordCall("moveColumns");
    writeInts(frame, {"destination", "source", "count"},
              {destination, source, count});
    tukp::MutableTable *table = editable(result);
    if (!table) {
        return;
    }
    const int numColumns = table->numColumns();
    if (!MutableTableUtil::isBlockMoveInBounds(destination, source, count,
                                               numColumns)) {
        kemma::LocalSequentialAllocator<512> buffer(Base::allocator());
        mefs::MemOutStream                   text(&buffer);
        text << "'source'/'destination' is out of bounds!  destination == "
             << destination << ", source == " << source
             << ", count == " << count
             << ", this.numColumns === " << numColumns;
        failWith(result, text.str());
        return;
    }
    if (destination == source || count == 0) {
        return;
    }
    table->moveCols(MutableTableUtil::blockMove(destination, source, count));
}

void MutableTablePartialImp::removeColumns(kemd::ManagedDatum *result,
                                           int                 column,
                                           int                 count)
{
    CallFrame frame = recordCall("removeColumns");
    writeInts(frame, {"column", "count"}, {column, count});
    tukp::MutableTable *table = editable(result);
    if (!table) {
        return;
    }
    const int numColumns = table->numColumns();
    if (column < 0 || count < 0 || Wide(column) + count > numColumns) {
        kemma::LocalSequentialAllocator<512> buffer(Base::allocator());
        mefs::MemOutStream                   text(&buffer);
        text << "'column'/'count' is out of bounds!  column === " << column
             << ", count === " << count
             << ", this.numColumns === " << numColumns;
        failWith(result, text.str());
        return;
    }
    table->removeCols(tukt::IndexRange{column, count});
}

void MutableTablePartialImp::disableWindowWriter()
{
    CallFrame frame = recordCall("disableWindowWriter");
    d_windowWriterEnabled = false;
}

// ---- bulk writers

namespace {

// The recorded arguments of a bulk writer: one or two integers, then the
// values by their contents.
void recordValues(CallFrame         &frame,
                  const char        *firstName,
                  int                first,
                  const char        *secondName,
                  int                second,
                  const kemd::Datum &values)
{
    tukp::InstrumentorArguments *arguments = frame.arguments();
    if (!arguments) {
        return;
    }
    arguments->writer()->writeInt(firstName, first);
    if (secondName) {
        arguments->writer()->writeInt(secondName, second);
    }
    arguments->writeDatum("values", values);
}

}  // close unnamed namespace

void MutableTablePartialImp::insertRowsWithValues(kemd::ManagedDatum *result,
                                                  int                 row,
                                                  const kemd::Datum  &values)
{
    CallFrame frame = recordCall("insertRowsWithValues");
    recordValues(frame, "row", row, nullptr, 0, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::insertRowsWithValues(
                result, table, row, values, d_windowWriterEnabled, Base::allocator());
    }
}

void MutableTablePartialImp::insertRowsWithValuesCoerced(
                                                kemd::ManagedDatum *result,
                                                int                 row,
                                                const kemd::Datum  &values)
{
    CallFrame frame = recordCall("insertRowsWithValuesCoerced");
    recordValues(frame, "row", row, nullptr, 0, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::insertRowsWithValuesCoerced(
                result, table, row, values, d_windowWriterEnabled, Base::allocator());
    }
}

void MutableTablePartialImp::setRowValuesByName(kemd::ManagedDatum *result,
                                                int                 row,
                                                const kemd::Datum  &values)
{
    CallFrame frame = recordCall("setRowValuesByName");
    recordValues(frame, "row", row, nullptr, 0, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::setRowValuesByName(result, table, row, values,
                                             Base::allocator());
    }
}

void MutableTablePartialImp::setRowValuesByNameCoerced(
                                                kemd::ManagedDatum *result,
                                                int                 row,
                                                const kemd::Datum  &values)
{
    CallFrame frame = recordCall("setRowValuesByNameCoerced");
    recordValues(frame, "row", row, nullptr, 0, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::setRowValuesByNameCoerced(result, table, row, values,
                                                    Base::allocator());
    }
}

void MutableTablePartialImp::setRowValuesByRange(kemd::ManagedDatum *result,
                                                 int                 row,
                                                 int                 offset,
                                                 const kemd::Datum  &values)
{
    CallFrame frame = recordCall("setRowValuesByRange");
    recordValues(frame, "row", row, "offset", offset, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::setRowValuesByRange(result, table, row, offset,
                                              values, d_windowWriterEnabled,
                                              Base::allocator());
    }
}

void MutableTablePartialImp::setRowValuesByRangeCoerced(
                                                kemd::ManagedDatum *result,
                                                int                 row,
                                                int                 offset,
                                                const kemd::Datum  &values)
{
    CallFrame frame = recordCall("setRowValuesByRangeCoerced");
    recordValues(frame, "row", row, "offset", offset, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::setRowValuesByRangeCoerced(
                                      result, table, row, offset, values,
                                      d_windowWriterEnabled, Base::allocator());
    }
}

void MutableTablePartialImp::setColumnValuesByRange(kemd::ManagedDatum *result,
                                                    int                 column,
                                                    int                 offset,
                                                    const kemd::Datum  &values)
{
    CallFrame frame = recordCall("setColumnValuesByRange");
    recordValues(frame, "column", column, "offset", offset, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::setColumnValuesByRange(result, table, column, offset,
                                                 values, d_windowWriterEnabled,
                                                 Base::allocator());
    }
}

void MutableTablePartialImp::setColumnValuesByRangeCoerced(
                                                kemd::ManagedDatum *result,
                                                int                 column,
                                                int                 offset,
                                                const kemd::Datum  &values)
{
    CallFrame frame = recordCall("setColumnValuesByRangeCoerced");
    recordValues(frame, "column", column, "offset", offset, values);
    if (tukp::MutableTable *table = editable(result)) {
        MutableTableUtil::setColumnValuesByRangeCoerced(
                                      result, table, column, offset, values,
                                      d_windowWriterEnabled, Base::allocator());
    }
}

}  // namespace mejpi
