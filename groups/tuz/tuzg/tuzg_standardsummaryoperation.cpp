/*
 * Computes one standard summary of a bucket, selected by an integer code, and writes it as a
 * datum. An operation holds a column index, given directly or found by `resolveColumns` from a
 * name, and `evaluate` reads that index, so a named operation has to be resolved first. `evaluate`
 * settles an unresolved column before the bucket is touched, then hands the work to the bucket or
 * to `SummaryUtil`. Names and codes are tied together by position in one table.
 */
#include <tuzg_standardsummaryoperation.h>

#include <tuzg_bucket.h>
#include <tuzg_summaryutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace tuzg {

namespace {

// The position is the code, so this order has to follow the `Code` enumeration: with two names
// swapped here, `codeOf` would give the wrong code for both.
const std::string_view k_NAMES[StandardSummaryOperation::k_NUM_CODES] = {
    "sum",   "average", "min",   "max",          "stddev",           "count",
    "median", "count_all", "first", "last", "depth", "count_unique",
    "count_unique_all", "node_collapsed", "node_id", "group_id"};

// Tells whether a negative column index rules out an answer. Codes 13, 14, 16 and -1 are false
// here, so they pass the column check in `evaluate` and end as "Not Available", not as an error
// datum.
bool readsColumn(int code)
{
    switch (code) {
      case StandardSummaryOperation::e_COUNT:
      case StandardSummaryOperation::e_COUNT_ALL:
      case StandardSummaryOperation::e_DEPTH:
        return false;
      default:
        return code >= 0 && code < StandardSummaryOperation::k_NUM_CODES &&
               code != StandardSummaryOperation::e_NODE_COLLAPSED &&
               code != StandardSummaryOperation::e_NODE_ID;
    }
}

// The extreme of the kept types when the bucket keeps typed extremes, else
// the plain numeric one; 0.0 when there is none.
void extreme(kemd::ManagedDatum *result, Bucket *bucket, int column, bool isMin)
{
    if (!bucket->d_typedExtremes) {
        const auto value = isMin ? bucket->minValue(column) : bucket->maxValue(column);
        result->assign(kemd::Datum::createDouble(value.value_or(0.0)));
        return;
    }
    kemd::ManagedDatum found(result->allocator());
    if (isMin) {
        bucket->minDatum(&found, column);
    }
    else {
        bucket->maxDatum(&found, column);
    }
    // An extreme of another kind, such as a string or a null, is not passed on: with "2x" as the
    // minimum the cell shows 0.0.
    switch (found.datum().type()) {
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_INTEGER64:
      case kemd::Datum::e_DOUBLE:
      case kemd::Datum::e_DATE:
      case kemd::Datum::e_TIME:
      case kemd::Datum::e_DATETIME:
        result->assign(found.datum());
        break;
      default:
        result->assign(kemd::Datum::createDouble(0.0));
    }
}

void notAvailable(kemd::ManagedDatum *result)
{
    result->assign(kemd::Datum::createStringRef("Not Available", nullptr));
}

}  // namespace

std::string_view StandardSummaryOperation::codeName(int code)
{
    return code >= 0 && code < k_NUM_CODES ? k_NAMES[code] : std::string_view();
}

int StandardSummaryOperation::codeOf(std::string_view name)
{
    for (int code = 0; code < k_NUM_CODES; ++code) {
        if (k_NAMES[code] == name) {
            return code;
        }
    }
    return -1;
}

StandardSummaryOperation::StandardSummaryOperation(int               columnIndex,
                                                   int               code,
                                                   kyrma::Allocator *basicAllocator)
: d_type(code)
, d_isInvalid(false)
, d_columnIndex(columnIndex)
, d_column(basicAllocator)
{
}

StandardSummaryOperation::StandardSummaryOperation(std::string_view  columnName,
                                                   int               code,
                                                   kyrma::Allocator *basicAllocator)
: d_type(code)
, d_isInvalid(false)
, d_columnIndex(-1)
, d_columnName(columnName)
, d_column(columnName, basicAllocator)
{
}

void StandardSummaryOperation::resolveColumns(const tukp::Table &table)
{
    // An operation built from an index has no name, so its index stays as given.
    if (!d_columnName.empty()) {
        d_column.resolve(table);
        d_columnIndex = d_column.resolvedIndex();
    }
}

int StandardSummaryOperation::dependentColumn(int) const
{
    return d_type == e_DEPTH ? -1 : d_columnIndex;
}

bool StandardSummaryOperation::dependsOnRowOrder() const
{
    return d_type == e_FIRST || d_type == e_LAST || d_type == e_GROUP_ID;
}

void StandardSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    if (d_isInvalid) {
        result->assign(kemd::Datum::createStringRef("INVALID OPERATION", nullptr));
        return;
    }
    const int column = d_columnIndex;
    // This stands before the switch so that no column reader sees index -1; "count", "count_all"
    // and "depth" go on and still answer.
    if (readsColumn(d_type) && column < 0) {
        result->assign(kemd::Datum::createError(0, std::string_view(), nullptr));
        return;
    }
    switch (d_type) {
      case e_SUM:
        result->assign(kemd::Datum::createDouble(bucket->sum(column)));
        break;
      case e_AVERAGE: {
        int          count = 0;
        const double total = bucket->sumAndCount(column, &count);
        // `count` is the number of numeric values, so text drops out of both parts: 1, "abc", 3
        // gives 4 / 2 = 2.0, and no numbers give 0.0 instead of a division by zero.
        result->assign(kemd::Datum::createDouble(count ? total / double(count) : 0.0));
      } break;
      case e_MIN:
        extreme(result, bucket, column, true);
        break;
      case e_MAX:
        extreme(result, bucket, column, false);
        break;
      case e_STDDEV:
        result->assign(kemd::Datum::createDouble(SummaryUtil::stddev(bucket, column)));
        break;
      case e_COUNT:
        // Rows of child buckets are not in this figure: a root with no rows of its own gives 0.0
        // while "count_all" gives 3.0 for three rows below it.
        result->assign(kemd::Datum::createDouble(
            double(bucket->d_fixedAndOwnRows - bucket->headerAndFooterRowCount())));
        break;
      case e_MEDIAN:
        result->assign(kemd::Datum::createDouble(bucket->median(column)));
        break;
      case e_COUNT_ALL:
        result->assign(kemd::Datum::createDouble(double(bucket->countAll())));
        break;
      case e_FIRST:
        SummaryUtil::first(result, bucket, column);
        break;
      case e_LAST:
        SummaryUtil::last(result, bucket, column);
        break;
      case e_DEPTH:
        SummaryUtil::depth(result, bucket);
        break;
      case e_COUNT_UNIQUE:
        SummaryUtil::countUnique(result, bucket, column);
        break;
      case e_COUNT_UNIQUE_ALL:
        SummaryUtil::countUniqueAll(result, bucket, column);
        break;
      case e_GROUP_ID:
        SummaryUtil::firstNonNull(result, bucket, column);
        break;
      default:
        notAvailable(result);
    }
}

}  // namespace tuzg
