/*
 * Exports a statistics table either as a CSV dump file or as a report written into a message
 * aggregate. Both exports run inside the callback of the provider's readRows, which lends them the
 * table. For the message, fillReport stores the request's details and a timestamp, then sizes each
 * array before setting its elements from headers and cells, rendering each text through setText.
 * It stops at the first error, which fail words with the help of k_STEPS and
 * loadUlvaroStatsRequest passes on to the script.
 */
#include <gaxst_orvsutil.h>

#include <gaxst_statcontexttableinfoprovider.h>

#include <moxst_orvsutil.h>
#include <moxu_tableinfoprovider.h>
#include <moxu_tableutil.h>

#include <zuki_objectwrapper.h>
#include <zuku_callutil.h>

#include <kezm_aggregate.h>

#include <kemd_manageddatum.h>

#include <chrono>
#include <sstream>

namespace gaxst {
namespace {

const char k_BLANKS[] = " \t\n\v\f\r";

// `text` without leading and trailing blanks.
std::string_view trimmed(std::string_view text)
{
    // Blank text returns early, so past that point a last non-blank exists and is not before
    // `begin`. For " ab " the positions are 1 and 2, and the length is 2 - 1 + 1 = 2.
    const std::size_t begin = text.find_first_not_of(k_BLANKS);
    if (begin == std::string_view::npos) {
        return std::string_view();
    }
    const std::size_t end = text.find_last_not_of(k_BLANKS);
    return text.substr(begin, end - begin + 1);
}

// Reports the failure of `step` with the error of `aggregate`.
int fail(std::string *error, int step, const kezm_Aggregate &aggregate)
{
    // `step` is an index into k_STEPS, so it must be one of the step enumerators. The fixed result
    // of 1 lets fillReport return this call directly.
    const OrvsUtil::Step &s = OrvsUtil::k_STEPS[step];
    std::ostringstream    text;
    text << OrvsUtil::k_SOURCE << ':' << s.line << ' '
         << aggregate.errorDescription() << "; while performing: "
         << s.expression;
    *error = text.str();
    return 1;
}

// Sets element `index` of the array `array` to the trimmed text that
// `print` writes into `scratch`.
template <class PRINT>
kezm_Aggregate setText(const kezm_Aggregate &array,
                       int                   index,
                       std::ostringstream   *scratch,
                       PRINT               &&print)
{
    // str() replaces the old text and clear() resets the error flags. Without the first, a cell
    // would begin with the texts before it; without the second, one failed print would silence
    // those that follow.
    scratch->str(std::string());  // rewound for every text
    scratch->clear();
    print(*scratch);
    // Needs a name because trimmed returns a view into it, which has to stay valid until
    // storeValue has run.
    const std::string text = scratch->str();
    return array.elementAt(index).storeValue(trimmed(text));
}

std::int64_t nowInSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // close unnamed namespace

// Indexed by the step enumerators, so entries and enumerators must keep the same order; an entry
// inserted on one side only would attach the wrong text to later failures. The number and the
// expression serve only as message text: a failed selection reports 107 and "metrics".
const OrvsUtil::Step OrvsUtil::k_STEPS[k_NUM_STEPS] = {
    {107, "metrics"},
    {109, "metrics.setField(\"requesterid\", requesterId)"},
    {110, "metrics.setField(\"datatype\", datatype)"},
    {112, "metrics.setField(\"timestamp\", kontu_SystemTime::now().totalSeconds())"},
    {132, "idColumns.resize(numIdColumns)"},
    {144, "idColumns.setItem(col, kyrstl::StringRef(begin, end))"},
    {149, "dataColumns.resize(numColumns - numIdColumns)"},
    {161, "dataColumns.setItem(col - numIdColumns, kyrstl::StringRef(begin, end))"},
    {167, "rows.resize(numRows)"},
    {171, "values.resize(numColumns)"},
    {181, "values.setItem(col, kyrstl::StringRef(begin, end))"},
};

void OrvsUtil::cleanupOldFiles(std::string_view pattern, int maxAgeSeconds)
{
    // A view need not end in a null character, but the call below takes a C string, hence the
    // copy.
    const std::string terminated(pattern);
    moxst::OrvsUtil::cleanupOldFiles(terminated.c_str(), maxAgeSeconds);
}

std::string OrvsUtil::dumpDirectory(std::string_view directory)
{
    const std::size_t last = directory.find_last_not_of('/');
    if (last == std::string_view::npos) {
        // Empty: the bare name; only slashes: the root itself.
        return directory.empty() ? std::string() : std::string("/");
    }
    // Trailing slashes shrink to one, so "/tmp/x", "/tmp/x/" and "/tmp/x//" all give "/tmp/x/".
    std::string result(directory.substr(0, last + 1));
    result += '/';
    return result;
}

void OrvsUtil::printStats(kemd::ManagedDatum           *result,
                          std::string_view              directory,
                          std::string_view              suffix,
                          std::string_view              first,
                          std::string_view              second,
                          StatContextTableInfoProvider *provider)
{
    const std::string path = dumpDirectory(directory);
    // The inner lambda holds the table by reference, so the file has to be written before this
    // callback returns.
    provider->readRows(result, [&](const moxst::StatContextTableInfoProvider &table) {
        moxst::OrvsUtil::writeDumpFile(path, suffix, first, second,
                                       [&table](std::ostream &stream) {
                                           moxu::TableUtil::printCsv(stream, table);
                                       });
    });
}

void OrvsUtil::loadUlvaroStatsRequest(
                             kemd::ManagedDatum                  *result,
                             zuki::ObjectWrapper<kezm_Aggregate> *message,
                             int                                  numIdColumns,
                             std::string_view                     requesterId,
                             std::string_view                     datatype,
                             StatContextTableInfoProvider        *provider)
{
    // The wrapper can be left without its message; that is reported before any table is read.
    const std::shared_ptr<kezm_Aggregate> &aggregate = message->object();
    if (!aggregate) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    std::string error;
    int         rc = 0;
    // Two failures are kept apart. When readRows itself fails, the function just returns, having
    // given it `result`; a failure of fillReport leaves the callback through `rc` and `error` and
    // becomes a script error afterwards.
    if (provider->readRows(result, [&](const moxst::StatContextTableInfoProvider &table) {
            rc = fillReport(&error, *aggregate, numIdColumns, requesterId,
                            datatype, table, nowInSeconds());
        }) != 0) {
        return;
    }
    if (rc != 0) {
        zuku::CallUtil::setUnspecifiedError(result, error);
    }
}

int OrvsUtil::fillReport(std::string                   *error,
                         const kezm_Aggregate          &message,
                         int                            numIdColumns,
                         std::string_view               requesterId,
                         std::string_view               datatype,
                         const moxu::TableInfoProvider &table,
                         std::int64_t                   seconds)
{
    // The selection comes first because all later fields are reached through it. Nothing is rolled
    // back, so an error return leaves the values stored so far in the message.
    const kezm_Aggregate metrics = message.makeSelection("reportstats");
    if (metrics.hasError()) {
        return fail(error, e_SELECT, metrics);
    }
    // Each store returns an aggregate that carries its own error state, so `step` must be tested
    // before the next assignment replaces it.
    kezm_Aggregate step = metrics.field("requesterid").storeValue(requesterId);
    if (step.hasError()) {
        return fail(error, e_REQUESTER_ID, step);
    }
    step = metrics.field("datatype").storeValue(datatype);
    if (step.hasError()) {
        return fail(error, e_DATATYPE, step);
    }
    step = metrics.field("timestamp").storeValue(seconds);
    if (step.hasError()) {
        return fail(error, e_TIMESTAMP, step);
    }
    // Read once and used for every resize and loop below, so that array sizes and indexes agree.
    const int numRows    = table.rowCount();
    const int numColumns = table.columnCount(0);
    // A negative count would pass the comparison and ask for an array of
    // some four thousand million texts.
    if (numIdColumns < 0 || numColumns < numIdColumns) {
        *error = k_INVALID_ID_COLUMN_COUNT;
        return 1;
    }
    std::ostringstream scratch;
    // With 5 columns of which 2 are id columns, "idcolumns" takes headers 0 and 1, "datacolumns"
    // takes headers 2 to 4, and every row holds all 5 cells. A count of 0 is valid and gives an
    // empty array.
    const kezm_Aggregate idColumns = metrics.field("idcolumns").resize(numIdColumns);
    if (idColumns.hasError()) {
        return fail(error, e_RESIZE_ID_COLUMNS, idColumns);
    }
    for (int col = 0; col < numIdColumns; ++col) {
        step = setText(idColumns, col, &scratch, [&](std::ostream &out) {
            table.printHeader(out, 0, col, 0);
        });
        if (step.hasError()) {
            return fail(error, e_SET_ID_COLUMN, step);
        }
    }
    const kezm_Aggregate dataColumns =
                  metrics.field("datacolumns").resize(numColumns - numIdColumns);
    if (dataColumns.hasError()) {
        return fail(error, e_RESIZE_DATA_COLUMNS, dataColumns);
    }
    for (int col = numIdColumns; col < numColumns; ++col) {
        // `col` counts table columns while the array starts at 0: with 2 id columns, table column
        // 2 goes to element 0.
        step = setText(dataColumns, col - numIdColumns, &scratch,
                       [&](std::ostream &out) { table.printHeader(out, 0, col, 0); });
        if (step.hasError()) {
            return fail(error, e_SET_DATA_COLUMN, step);
        }
    }
    // A table without rows still gets its headers and an empty "rows" array.
    const kezm_Aggregate rows = metrics.field("rows").resize(numRows);
    if (rows.hasError()) {
        return fail(error, e_RESIZE_ROWS, rows);
    }
    for (int row = 0; row < numRows; ++row) {
        // Each row's array must be sized before its cells are set. It covers id and data columns
        // alike, so `col` needs no offset here.
        const kezm_Aggregate values =
                    rows.elementAt(row).field("values").resize(numColumns);
        if (values.hasError()) {
            return fail(error, e_RESIZE_VALUES, values);
        }
        for (int col = 0; col < numColumns; ++col) {
            step = setText(values, col, &scratch, [&](std::ostream &out) {
                table.printCell(out, row, col, 0);
            });
            if (step.hasError()) {
                return fail(error, e_SET_VALUE, step);
            }
        }
    }
    return 0;
}

}  // namespace gaxst
