/*
 * Serves tables from memory to an algorithm under test and records what the algorithm asks for and
 * reports. Lookups return borrowed pointers registered beforehand, and `fillStrings` prepares the
 * contents of such tables.
 */
#include <mejxa_testhost.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

namespace mejxa {

void TestHost::fillStrings(tukb::BasicTable               *table,
                           const std::vector<std::string> &names,
                           const Rows                     &rows)
{
    for (const std::string &name : names) {
        const tukp::ColumnInfo info(name, tukp::ColumnType::e_STRING);
        table->insertCols(table->numColumns(), &info, 1);
    }
    // Taken before the append, so existing rows are kept: with 2 rows present, 3 new ones are
    // written at 2, 3 and 4.
    const int first = table->numRows();
    table->appendRows(int(rows.size()));
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    tukp::TableError  error;
    for (int row = 0; row < int(rows.size()); ++row) {
        for (int column = 0; column < int(rows[row].size()); ++column) {
            const std::string &text  = rows[row][column];
            kemd::Datum        value = kemd::Datum::copyString(
                text.data(), int(text.size()), allocator);
            table->setValueChecked(&error, first + row, column, value);
            // The temporary copy must go back to the allocator that made it.
            kemd::Datum::destroy(value, allocator);
        }
    }
}

tukp::Table *TestHost::getSchemaTable(std::string_view name)
{
    // Schema and reader requests share one lookup, so each adds one to the host call count.
    return getReaderTable(name);
}

tukp::Table *TestHost::getReaderTable(std::string_view name)
{
    // Counted before the lookup, so a request for an unknown name, which gets null, counts as
    // well.
    ++d_hostCalls;
    auto it = d_readers.find(name);
    return it == d_readers.end() ? nullptr : it->second;
}

tukp::Table *TestHost::getOutputTable()
{
    ++d_hostCalls;
    return d_output_p;
}

void TestHost::reportError(int code, std::string_view message)
{
    d_errors.emplace_back(code, std::string(message));
}

}  // namespace mejxa
