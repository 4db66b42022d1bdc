#ifndef INCLUDED_GAXST_TABLESTOCKFUNCTIONS
#define INCLUDED_GAXST_TABLESTOCKFUNCTIONS

// The fixed catalogue of native functions that statistics tables take by
// index instead of script functions: fifteen integer and four
// floating-point value functions (the formulas of
// `moxst::StatValueFunctions`, bound here, not repeated), four row filters
// and one row order.  Scripts find the indexes by name in the constant
// object that `catalogue` builds ("tableStockFunctions"); the indexes are
// the positions in the tables below and never change.
//
// An entry's kind says which snapshot locations its function reads: 1, 2
// or 3 (integer functions of none, the first, or both), 4, 5 or 6 (the
// same for floating-point functions).  An entry that does not accept any
// value type requires DISCRETE values.
//
// Filters and the order read value 0 of a context at location (0, 0); a
// context without values or history reads as 0 there.
//
// Thread safety: constant data; the filters and the order read contexts on
// the thread that snapshots them.
//
//   const gaxst::TableStockFunctions::Entry &e =
//       gaxst::TableStockFunctions::integerFunctions[14];  // averagePerEvent
//   std::int64_t x = e.intFunction(value, newer, older);

#include <moxst_statvalue.h>

#include <cstdint>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace moxst {
class StatContext;
}

namespace gaxst {

struct TableStockFunctions {
    enum Kind {
        e_INT_OF_VALUE      = 1,
        e_INT_OF_ONE        = 2,
        e_INT_OF_TWO        = 3,
        e_DOUBLE_OF_VALUE   = 4,
        e_DOUBLE_OF_ONE     = 5,
        e_DOUBLE_OF_TWO     = 6
    };

    typedef moxst::StatValueFunctions::IntFunction    IntFunction;
    typedef moxst::StatValueFunctions::DoubleFunction DoubleFunction;
    typedef bool (*Filter)(const moxst::StatContext *context, int kind, int level);
    typedef bool (*Comparator)(const moxst::StatContext *a,
                               const moxst::StatContext *b);

    struct Entry {
        std::string_view name;
        IntFunction      intFunction;     // kinds 1-3
        DoubleFunction   doubleFunction;  // kinds 4-6
        int              kind;
        int              valueType;       // required unless `anyValueType`
        bool             anyValueType;

        // How many locations the function reads: 0, 1 or 2.
        int numLocations() const { return (kind - 1) % 3; }
    };

    struct FilterEntry {
        std::string_view name;
        Filter           function;
    };

    struct SortEntry {
        std::string_view name;
        Comparator       function;
    };

    static constexpr int k_NUM_INTEGER_FUNCTIONS = 15;
    static constexpr int k_NUM_DOUBLE_FUNCTIONS  = 4;
    static constexpr int k_NUM_FILTERS           = 4;
    static constexpr int k_NUM_SORT_FUNCTIONS    = 1;

    static const Entry       integerFunctions[k_NUM_INTEGER_FUNCTIONS];
    static const Entry       doubleFunctions[k_NUM_DOUBLE_FUNCTIONS];
    static const FilterEntry filters[k_NUM_FILTERS];
    static const SortEntry   sortFunctions[k_NUM_SORT_FUNCTIONS];

    // {"integer": {name: index, ...}, "double": {...}, "filter": {...},
    // "sort": {...}} into `*result` (its allocator).
    static void catalogue(kemd::ManagedDatum *result);

    // Keeps every row but the DIRECT_VALUE ones.
    static bool filterDirect(const moxst::StatContext *context, int kind, int level);

    // Keeps the contexts without subcontexts (live or retained).
    static bool filterParents(const moxst::StatContext *context, int kind, int level);

    // Keeps the total row of a deleted context, and rows whose value 0 was
    // positive at the latest snapshot.
    static bool filterNonDeletedNonPositive(const moxst::StatContext *context,
                                            int                       kind,
                                            int                       level);

    // The same with the decrements (a DISCRETE value's sum).
    static bool filterNonDeletedNonPositiveSum(const moxst::StatContext *context,
                                               int                       kind,
                                               int                       level);

    // Whether `a`'s latest total of value 0 is greater than `b`'s.
    static bool sortTotalValueDescending(const moxst::StatContext *a,
                                         const moxst::StatContext *b);
};

}  // namespace gaxst

#endif
