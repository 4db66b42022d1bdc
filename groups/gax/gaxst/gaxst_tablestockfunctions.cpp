/*
 * Binds names to function pointers in four constant tables and turns those tables into a nested
 * map from name to array index, so a name found in the map leads back to its entry. The value
 * functions are borrowed from another class, while the filters and the row order are defined here.
 * A filter returns true to keep a row. The two filters that test for a positive measure share one
 * helper, which reads through the same lookup as the comparator; where that lookup yields null,
 * both count 0.
 */
#include <gaxst_tablestockfunctions.h>

#include <moxst_statcontext.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

namespace gaxst {
namespace {

typedef moxst::StatValueFunctions F;
typedef TableStockFunctions       T;

const int DISCRETE = moxst::StatValue::e_DISCRETE;

// The latest level-0 snapshot of value 0 of `kind`, or null when the
// context has no such value or it keeps no history.
const moxst::StatValue::Entry *latestOfFirstValue(const moxst::StatContext &context,
                                                  int                       kind)
{
    // For the total kind the value count alone decides. Any other kind must also pass `hasValues`
    // before `value(kind, 0)` is called.
    if (context.numValues() < 1
        || (kind != moxst::StatContext::e_TOTAL_VALUE && !context.hasValues(kind))) {
        return nullptr;
    }
    const moxst::StatValue &value = context.value(kind, 0);
    // The level count is tested first, so `levelSize(0)` is asked only when level 0 exists.
    if (value.numLevels() < 1 || value.levelSize(0) < 1) {
        return nullptr;
    }
    return &value.entry({0, 0});
}

// `bySum` picks the decrements instead of the value. A latest entry with value 3 and decrements 0
// is kept without `bySum` and dropped with it.
bool keepNonDeletedNonPositive(const moxst::StatContext *context,
                               int                       kind,
                               bool                      bySum)
{
    // This must come before the measure is read: a deleted context keeps its total row even at 0
    // or with no history, while its other rows still have to pass the test below.
    if (context->isDeleted() && kind == moxst::StatContext::e_TOTAL_VALUE) {
        return true;
    }
    const moxst::StatValue::Entry *latest = latestOfFirstValue(*context, kind);
    // A null `latest` gives 0 for either measure, and 0 fails the strict comparison, so a row with
    // nothing to read is dropped.
    const std::int64_t measure =
        latest ? (bySum ? latest->decrements : latest->value) : 0;
    return measure > 0;
}

// One inner map of the catalogue: each entry's name to its index.
template <class ENTRY, int N>
kemd::Datum names(const ENTRY (&entries)[N], kyrma::Allocator *allocator)
{
    // `N` is deduced from the table, so capacity and loop follow its size. The stored integer is
    // the array position, so moving an entry changes the index scripts get for its name.
    kemd::DatumMapBuilder map(N, allocator);
    for (int i = 0; i < N; ++i) {
        map.pushBack(entries[i].name, kemd::Datum::createInteger(i));
    }
    return map.commit();
}

}  // close unnamed namespace

// The compiler rejects too many initializers but not too few: missing ones would leave entries
// with an empty name and null functions. Keep `k_NUM_INTEGER_FUNCTIONS` in step, and add new
// entries at the end.
const T::Entry T::integerFunctions[k_NUM_INTEGER_FUNCTIONS] = {
    {"value", &F::value, nullptr, e_INT_OF_ONE, 0, true},
    {"valueDifference", &F::valueDifference, nullptr, e_INT_OF_TWO, 0, true},
    {"increments", &F::increments, nullptr, e_INT_OF_ONE, 0, true},
    {"incrementsDifference", &F::incrementsDifference, nullptr, e_INT_OF_TWO, 0,
     true},
    {"decrements", &F::decrements, nullptr, e_INT_OF_ONE, 0, true},
    {"decrementsDifference", &F::decrementsDifference, nullptr, e_INT_OF_TWO, 0,
     true},
    {"min", &F::min, nullptr, e_INT_OF_ONE, 0, true},
    {"absoluteMin", &F::absoluteMin, nullptr, e_INT_OF_VALUE, 0, true},
    {"max", &F::max, nullptr, e_INT_OF_ONE, 0, true},
    {"absoluteMax", &F::absoluteMax, nullptr, e_INT_OF_VALUE, 0, true},
    // A DISCRETE value counts its events in the increments and sums them
    // in the decrements.
    {"events", &F::increments, nullptr, e_INT_OF_ONE, DISCRETE, false},
    {"eventsDifference", &F::incrementsDifference, nullptr, e_INT_OF_TWO,
     DISCRETE, false},
    {"sum", &F::decrements, nullptr, e_INT_OF_ONE, DISCRETE, false},
    {"sumDifference", &F::decrementsDifference, nullptr, e_INT_OF_TWO, DISCRETE,
     false},
    {"averagePerEvent", &F::averagePerEvent, nullptr, e_INT_OF_TWO, DISCRETE,
     false},
};

// These entries leave `intFunction` null, so a caller must choose the pointer by `kind` before
// calling.
const T::Entry T::doubleFunctions[k_NUM_DOUBLE_FUNCTIONS] = {
    {"incrementRate", nullptr, &F::incrementRate, e_DOUBLE_OF_TWO, 0, true},
    {"decrementRate", nullptr, &F::decrementRate, e_DOUBLE_OF_TWO, 0, true},
    {"average", nullptr, &F::average, e_DOUBLE_OF_TWO, 0, true},
    {"rate", nullptr, &F::rate, e_DOUBLE_OF_TWO, 0, true},
};

const T::FilterEntry T::filters[k_NUM_FILTERS] = {
    {"filterDirect", &T::filterDirect},
    {"filterParents", &T::filterParents},
    {"filterNonDeletedNonPositive", &T::filterNonDeletedNonPositive},
    {"filterNonDeletedNonPositiveSum", &T::filterNonDeletedNonPositiveSum},
};

const T::SortEntry T::sortFunctions[k_NUM_SORT_FUNCTIONS] = {
    {"sortTotalValueDescending", &T::sortTotalValueDescending},
};

void TableStockFunctions::catalogue(kemd::ManagedDatum *result)
{
    // The inner maps and the outer one use the same allocator, taken from `result`, because
    // `result` adopts the whole tree at the end.
    kyrma::Allocator *allocator =
                      kyrma::DefaultAllocator::orDefault(result->allocator());
    kemd::DatumMapBuilder map(4, allocator);
    map.pushBack("integer", names(integerFunctions, allocator));
    map.pushBack("double", names(doubleFunctions, allocator));
    map.pushBack("filter", names(filters, allocator));
    map.pushBack("sort", names(sortFunctions, allocator));
    result->adopt(map.commit());
}

bool TableStockFunctions::filterDirect(const moxst::StatContext *,
                                       int kind,
                                       int)
{
    return kind != moxst::StatContext::e_DIRECT_VALUE;
}

bool TableStockFunctions::filterParents(const moxst::StatContext *context,
                                        int,
                                        int)
{
    // The kind is ignored, so a context with subcontexts loses its total, direct and expired rows
    // alike.
    return context->numSubcontexts() == 0;
}

bool TableStockFunctions::filterNonDeletedNonPositive(
                                           const moxst::StatContext *context,
                                           int                       kind,
                                           int)
{
    return keepNonDeletedNonPositive(context, kind, false);
}

bool TableStockFunctions::filterNonDeletedNonPositiveSum(
                                           const moxst::StatContext *context,
                                           int                       kind,
                                           int)
{
    return keepNonDeletedNonPositive(context, kind, true);
}

bool TableStockFunctions::sortTotalValueDescending(const moxst::StatContext *a,
                                                   const moxst::StatContext *b)
{
    const moxst::StatValue::Entry *x =
                  latestOfFirstValue(*a, moxst::StatContext::e_TOTAL_VALUE);
    const moxst::StatValue::Entry *y =
                  latestOfFirstValue(*b, moxst::StatContext::e_TOTAL_VALUE);
    // The strict `>` makes equal totals compare false both ways, as a sort order needs. A missing
    // total counts as 0, so it goes ahead of a negative one.
    return (x ? x->value : 0) > (y ? y->value : 0);
}

}  // namespace gaxst
