// The bulk writers of writable script tables against a vector-of-rows
// model: random shapes, positions and values (nested arrays, objects,
// functions, undefined, numbers, texts) through the eight writers on both
// paths.  The table must end with the model's cells and row count and the
// writer with the model's single error (or none), and no transaction may
// be left open.

#include <mejpi_mutabletableutil.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>

#include <zuku_datumutil.h>
#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_input.h"

namespace fuzz_mejpi_bulkwriters {
namespace {

// Builds a small random table and a grid of printed cells with the same shape, makes one bulk
// write to the table, applies the same write to the grid by hand, then compares error text, shape
// and cells. Values makes and owns the script values handed to the writer, and modelValue()
// decides for one value whether it is stored, and as what, or refused. The model stops at the
// first refusal and keeps the cells set before it, so a writer that rolled back or carried on
// would differ. The grid starts out all null, as a table with newly appended rows must.
typedef std::vector<std::vector<std::string>> Model;  // printed cells

// The last entry is the number of kinds, 8, used to fold larger draws into the valid range, so new
// kinds go before it.
enum Kind { e_INT, e_NULL, e_UNDEFINED, e_ARRAY, e_OBJECT, e_FUNCTION,
            e_DOUBLE, e_STRING, e_NUM_KINDS };

// Prints a value with a letter for its type in front, so a cell of the wrong type shows up even if
// its digits match: integer 7 is "i7", 64-bit 7 is "l7", the text "7" is "s7". Null is "-", the
// text the model's cells start with; a string "-" would print as "s-" and cannot be mistaken for
// it.
std::string print(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
        return "-";
      case kemd::Datum::e_INTEGER:
        return "i" + std::to_string(value.theInteger());
      case kemd::Datum::e_INTEGER64:
        return "l" + std::to_string(value.theInteger64());
      case kemd::Datum::e_DOUBLE:
        // std::to_string writes six decimals, so 2.5 prints as "d2.500000"; the halves that Values
        // makes come through exactly.
        return "d" + std::to_string(value.theDouble());
      case kemd::Datum::e_STRING:
        return "s" + std::string(value.theString());
      case kemd::Datum::e_BOOLEAN:
        return value.theBoolean() ? "t" : "f";
      default:
        return "?" + std::to_string(int(value.type()));
    }
}

// The script values of one run, alive as long as it.
struct Values {
    // Datums refer to these objects by address. Holding each one through a unique_ptr keeps that
    // address fixed when the vector grows.
    std::vector<std::unique_ptr<zukp::TestScriptObject>> objects;
    std::vector<std::unique_ptr<kemd::ManagedDatum>>     strings;

    // Takes ownership of the object and returns a datum that refers to it without owning it, so
    // the datum must not be used after this Values is gone.
    kemd::Datum keep(std::unique_ptr<zukp::TestScriptObject> object)
    {
        objects.push_back(std::move(object));
        return zuku::DatumUtil::createScriptObject(objects.back().get());
    }
    // Makes one value of the given kind. Script objects made here are empty, and e_STRING is
    // handled by the default case.
    kemd::Datum make(FuzzInput *input, int kind)
    {
        switch (kind) {
          case e_INT:
            return kemd::Datum::createInteger(input->takeInRange(-3, 300));
          case e_NULL:
            return kemd::Datum::createNull();
          case e_UNDEFINED:
            return zuku::DatumUtil::undefined();
          case e_ARRAY:
            return keep(std::make_unique<zukp::TestScriptObject>(
                                               zukp::ScriptObject::e_ARRAY));
          case e_OBJECT:
            return keep(std::make_unique<zukp::TestScriptObject>(
                                              zukp::ScriptObject::e_OBJECT));
          case e_FUNCTION:
            return keep(std::make_unique<zukp::TestScriptObject>(
                                            zukp::ScriptObject::e_FUNCTION));
          case e_DOUBLE:
            // Halves from -4.0 to 4.0: a draw of 5 gives 2.5 and a draw of 4 gives 2.0, so
            // coercion meets both fractional and whole doubles.
            return kemd::Datum::createDouble(input->takeInRange(-8, 8) / 2.0);
          default: {
            strings.push_back(std::make_unique<kemd::ManagedDatum>());
            const char *texts[] = {"", "7", "x", "2.5", "true"};
            // The copy is made with the managed datum's own allocator, because adopt() takes over
            // freeing it with that allocator.
            strings.back()->adopt(kemd::Datum::copyString(
                      texts[input->takeInRange(0, 4)],
                      strings.back()->allocator()));
            // A shallow handle to the text; the entry in `strings` stays the owner.
            return strings.back()->datum();
          }
        }
    }
    // A script array of up to `most` values (each mostly a plain value).
    kemd::Datum array(FuzzInput *input, int most,
                      std::vector<kemd::Datum> *elements)
    {
        auto object = std::make_unique<zukp::TestScriptObject>(
                                               zukp::ScriptObject::e_ARRAY);
        const int n = input->takeInRange(0, most);
        for (int i = 0; i < n; ++i) {
            // Draws 8 and 9 fold to 0 and 1, so integers and nulls come from two draws each and
            // the other kinds from one. The same datum goes into the caller's list and the script
            // array, so the model sees exactly what the writer is given.
            elements->push_back(make(input, input->takeInRange(0, 9) % e_NUM_KINDS));
            object->pushElement(elements->back());
        }
        return keep(std::move(object));
    }
};

// Picks a row, column or offset. The extremes are there for arithmetic that could overflow; -1 to
// 6 covers just below zero, the valid positions, and past the end of the largest table, which has
// 5 rows and 4 columns.
int position(FuzzInput *input)
{
    switch (input->takeInRange(0, 9)) {
      case 0:
        return INT_MAX;
      case 1:
        return INT_MIN;
      default:
        return input->takeInRange(-1, 6);
    }
}

// The model's value step: "" and the stored text, or the error text.
std::string modelValue(const kemd::Datum &value,
                       bool               coerce,
                       tukp::ColumnType   type,
                       std::string       *stored)
{
    // Tested before `coerce`, so both variants refuse script objects and undefined. All three
    // kinds of script object share this one message.
    if (zuku::DatumUtil::isScriptObject(value)) {
        return "'object'/'array'/'function' is not a valid type";
    }
    if (zuku::DatumUtil::isUndefined(value)) {
        return "'undefined' is not a valid type, please use 'null'";
    }
    // Without coercion the column type plays no part: the text "7" written to an integer column is
    // modelled as "s7".
    if (!coerce) {
        *stored = print(value);
        return "";
    }
    // The outcome is read through the returned pointer. Its text is copied out before these two
    // locals, which may own it, are destroyed.
    kemd::ManagedDatum converted, error;
    const kemd::Datum *result =
             tukp::ColumnTypeUtil::convert(&converted, &error, value, type);
    if (result->type() == kemd::Datum::e_ERROR) {
        return std::string(result->theError().message());
    }
    *stored = print(*result);
    return "";
}

// Performs one write per input. Each case first builds the script argument, then works out the
// expected error and cells, and calls the real writer last, so the prediction cannot depend on
// what the writer did.
int run(FuzzInput *input)
{
    const int numColumns = input->takeInRange(0, 4);
    const int numRows    = input->takeInRange(0, 5);
    const tukp::ColumnType types[] = {
        tukp::ColumnType::e_INT, tukp::ColumnType::e_STRING,
        tukp::ColumnType::e_DOUBLE, tukp::ColumnType::e_ANY,
        tukp::ColumnType::e_BOOLEAN};
    std::vector<tukp::ColumnInfo> infos;
    for (int c = 0; c < numColumns; ++c) {
        infos.emplace_back("c" + std::to_string(c),
                           types[input->takeInRange(0, 4)]);
    }
    tukb::BasicTable table;
    // Columns c0, c1 and so on go in before the rows, matching the order of `infos`, which
    // typeOf() indexes by column.
    table.insertCols(0, infos.data(), numColumns);
    table.appendRows(numRows);
    Model model(std::size_t(numRows),
                std::vector<std::string>(std::size_t(numColumns), "-"));

    // The lowest bit selects the coerced variant and the rest the operation: 5 is 2 * 2 + 1, the
    // coerced write to a row by range.
    const int  writer = input->takeInRange(0, 7);
    const bool coerce = writer & 1;
    // Passed to the insert and range writers but not consulted by the model, so both settings must
    // give the same cells and error.
    const bool window = input->takeBool();
    const int  first  = position(input);
    const int  second = position(input);
    // Declared outside the switch so the script values live through the write and through the
    // comparison of cells at the end.
    Values     values;
    std::vector<kemd::Datum> elements;
    std::string              expected;  // the model's error, "" for none
    kemd::ManagedDatum       result;
    // Has no bounds check: each case calls it after it has established that the column exists.
    auto typeOf = [&](int column) { return infos[std::size_t(column)].type; };
    // One draw in sixteen replaces the argument with a value of the wrong kind, to reach the type
    // check of each writer.
    const bool notArray = input->takeInRange(0, 15) == 0;

    switch (writer / 2) {
      case 0: {  // insertRowsWithValues (row = first)
        auto outer = std::make_unique<zukp::TestScriptObject>(
                                               zukp::ScriptObject::e_ARRAY);
        std::vector<std::vector<kemd::Datum>> rows;
        std::vector<bool>                     isArray;
        const int n = input->takeInRange(0, 4);
        for (int i = 0; i < n; ++i) {
            // A row is added even when the element turns out to be a plain integer, so rows[i] and
            // isArray[i] both describe element i of the script array.
            rows.emplace_back();
            isArray.push_back(input->takeInRange(0, 7) != 0);
            // Inner arrays hold up to 5 values while a table has at most 4 columns, so rows that
            // are too long do occur.
            outer->pushElement(isArray.back()
                                   ? values.array(input, 5, &rows.back())
                                   : values.make(input, e_INT));
        }
        const kemd::Datum datum = notArray ? values.make(input, e_OBJECT)
                                           : values.keep(std::move(outer));
        // The argument's type is checked before the position, so a non-array with row INT_MAX
        // reports the type. A row equal to numRows passes and appends.
        if (notArray) {
            expected = "expected an array!";
        }
        else if (first < 0 || first > numRows) {
            expected = "'row' is out of bounds!  row === " +
                       std::to_string(first) +
                       ", this.numRows === " + std::to_string(numRows);
        }
        else {
            // All n rows are added before any value is looked at. If the second of three inner
            // arrays is refused, the table still grows by three rows, and the unfilled cells stay
            // null. The bounds check above also keeps begin() + first valid.
            model.insert(model.begin() + first, std::size_t(n),
                         std::vector<std::string>(std::size_t(numColumns), "-"));
            for (int i = 0; i < n && expected.empty(); ++i) {
                if (!isArray[std::size_t(i)]) {
                    expected = "expected an array of arrays! (not array at "
                               "position " + std::to_string(i) + ")";
                    break;
                }
                const auto &cells = rows[std::size_t(i)];
                // The length is checked before the row's first cell, so a row that is too long
                // stays entirely null. A shorter one is accepted and leaves its last columns null.
                if (int(cells.size()) > numColumns) {
                    expected = "Invalid number of values at position " +
                               std::to_string(i) +
                               ". Number of values in each inner array must "
                               "not exceed the number of columns in this "
                               "table. Specified " +
                               std::to_string(cells.size()) +
                               " values, this.numColumns = " +
                               std::to_string(numColumns);
                    break;
                }
                // A refused value ends this loop, and the non-empty `expected` ends the outer one;
                // cells to the left of it and earlier rows keep their new values.
                for (int j = 0; j < int(cells.size()); ++j) {
                    std::string stored;
                    expected = modelValue(cells[std::size_t(j)], coerce,
                                          typeOf(j), &stored);
                    if (!expected.empty()) {
                        break;
                    }
                    model[std::size_t(first + i)][std::size_t(j)] = stored;
                }
            }
        }
        (coerce ? mejpi::MutableTableUtil::insertRowsWithValuesCoerced
                : mejpi::MutableTableUtil::insertRowsWithValues)(
            &result, &table, first, datum, window, nullptr);
        break;
      }
      case 1: {  // setRowValuesByName (row = first)
        auto object = std::make_unique<zukp::TestScriptObject>(
                                              zukp::ScriptObject::e_OBJECT);
        std::vector<std::pair<std::string, kemd::Datum>> fields;
        const int n = input->takeInRange(0, 4);
        for (int i = 0; i < n; ++i) {
            const int   which = input->takeInRange(0, 5);
            // Names run from c0 to c4 plus "zz". With two columns, c2, c3, c4 and "zz" are all
            // unknown to the table.
            std::string name  = which == 5 ? "zz" : "c" + std::to_string(which);
            bool        seen  = false;
            for (const auto &field : fields) {
                seen = seen || field.first == name;
            }
            if (seen) {
                continue;  // a property is listed once
            }
            fields.emplace_back(name,
                                values.make(input, input->takeInRange(0, 9) %
                                                       e_NUM_KINDS));
            object->putField(name, fields.back().second);
        }
        const kemd::Datum datum = notArray ? values.make(input, e_ARRAY)
                                           : values.keep(std::move(object));
        if (notArray) {
            expected = "expected an object";
        }
        else if (first < 0 || first >= numRows) {
            expected = "row " + std::to_string(first) + " is out of bounds!";
        }
        else {
            // Fields are applied in the order they were put into the object, which decides both
            // which error comes first and which cells are already set by then.
            for (const auto &field : fields) {
                // The name is looked up before the value is judged, so a function stored under
                // "zz" gives the missing column message.
                const int column = table.columnIndex(field.first);
                if (column < 0) {
                    expected = "unable to set a value for column \"" +
                               field.first + "\" as it does not exist!";
                    break;
                }
                std::string stored;
                expected = modelValue(field.second, coerce, typeOf(column),
                                      &stored);
                if (!expected.empty()) {
                    break;
                }
                model[std::size_t(first)][std::size_t(column)] = stored;
            }
        }
        (coerce ? mejpi::MutableTableUtil::setRowValuesByNameCoerced
                : mejpi::MutableTableUtil::setRowValuesByName)(
            &result, &table, first, datum, nullptr);
        break;
      }
      default: {  // by range: row (2) or column (3), offset = second
        // Rows and columns share one model: `along` is the length of the line being written and
        // `across` the number of such lines.
        const bool        byRow = writer / 2 == 2;
        const kemd::Datum datum = notArray ? values.make(input, e_OBJECT)
                                           : values.array(input, 6, &elements);
        // Stays 0 when the argument is not an array, since `elements` is then left empty.
        const int         n     = int(elements.size());
        const int index = first, offset = second;
        const int along = byRow ? numColumns : numRows;
        const int across = byRow ? numRows : numColumns;
        const char *what = byRow ? "row " : "column ";
        if (notArray) {
            expected = "expected an array!";
        }
        else if (index < 0 || index >= across) {
            expected = what + std::to_string(index) + " is out of bounds!";
        }
        else if (offset < 0 || (byRow ? offset >= along : offset > along)) {
            // The two directions differ at the end of the line. With 3 rows, column offset 3
            // passes and an empty array there is no error; with 3 columns, row offset 3 is refused
            // whatever the array holds.
            expected = "offset " + std::to_string(offset) + " is out of bounds!";
        }
        else if (std::int64_t(offset) + n > along) {
            // The whole range is checked before any cell is written, so an array that is too long
            // changes nothing: 3 values at offset 2 in a line of 4 are refused.
            expected = "the size of the array (" + std::to_string(n) +
                       ") plus the offset (" + std::to_string(offset) +
                       ") exceeds the number of " +
                       (byRow ? "columns (" : "rows (") +
                       std::to_string(along) + ")!";
        }
        else {
            // Only one of the two coordinates moves with j. Values before a refused one stay
            // written.
            for (int j = 0; j < n; ++j) {
                const int row    = byRow ? index : offset + j;
                const int column = byRow ? offset + j : index;
                std::string stored;
                expected = modelValue(elements[std::size_t(j)], coerce,
                                      typeOf(column), &stored);
                if (!expected.empty()) {
                    break;
                }
                model[std::size_t(row)][std::size_t(column)] = stored;
            }
        }
        if (byRow) {
            (coerce ? mejpi::MutableTableUtil::setRowValuesByRangeCoerced
                    : mejpi::MutableTableUtil::setRowValuesByRange)(
                &result, &table, index, offset, datum, window, nullptr);
        }
        else {
            (coerce ? mejpi::MutableTableUtil::setColumnValuesByRangeCoerced
                    : mejpi::MutableTableUtil::setColumnValuesByRange)(
                &result, &table, index, offset, datum, window, nullptr);
        }
        break;
      }
    }

    // The same single error, or none.
    const kemd::Datum &outcome = result.datum();
    // A successful write must leave `result` null, as it was constructed.
    if (expected.empty()) {
        FUZZ_CHECK(outcome.type() == kemd::Datum::e_NIL);
    }
    else {
        FUZZ_CHECK(outcome.type() == kemd::Datum::e_ERROR);
        // The full text is compared, including the positions and counts built into it, so any
        // change of wording in the writers has to be made in the model too.
        FUZZ_CHECK(std::string(outcome.theError().message()) == expected);
    }
    // The same cells, and nothing written outside the table.
    FUZZ_CHECK(!table.isTransactionActive());
    FUZZ_CHECK(table.numColumns() == numColumns);
    // Compared ahead of the loop below, which uses the table's row numbers to index the model.
    FUZZ_CHECK(table.numRows() == int(model.size()));
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < numColumns; ++c) {
            kemd::ManagedDatum cell;
            table.getValue(&cell, r, c);
            // Every cell is compared, not just the target ones, so a stray write elsewhere in the
            // table is noticed.
            FUZZ_CHECK(print(cell.datum()) == model[std::size_t(r)][std::size_t(c)]);
        }
    }
    return 0;
}

}  // close unnamed namespace
}  // close namespace fuzz_mejpi_bulkwriters

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    return fuzz_mejpi_bulkwriters::run(&input);
}
