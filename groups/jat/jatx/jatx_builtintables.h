#ifndef INCLUDED_JATX_BUILTINTABLES
#define INCLUDED_JATX_BUILTINTABLES

// The six tables of built-in functions, in the order in which resolvers
// register them (`jatx::SimpleResolver::addBuiltins`).  Each slot names the
// table of the component that owns its records; a slot whose component is
// not part of the build yet is an empty table.
//
// Thread safety: constant data; any thread.
//
//   for (int slot = 0; slot < jatx::BuiltinTables::k_NUM_SLOTS; ++slot) {
//       const jatx::BuiltinTables::Table t = jatx::BuiltinTables::table(slot);
//   }

#include <jatx_functionrecord.h>

namespace jatx {

struct BuiltinTables {
    enum Slot {
        e_GENERAL_1   = 0,  // constants, errors and types: VERSION .. TYPEOFDECIMAL
        e_OPERATORS   = 1,  // comparisons, concatenation, arithmetic
        e_MATHEMATICS = 2,  // percent, power, rounding, bits, trigonometry
        e_GENERAL_2   = 3,  // text and regular expressions: char .. endswithcs
        e_GENERAL_3   = 4,  // sequences: AVERAGE .. TAIL
        e_DATETIME    = 5   // dates, times and intervals
    };
    static constexpr int k_NUM_SLOTS = 6;

    struct Table {
        const FunctionRecord *records;
        int                   count;
    };

    // The records of `slot` (0 to 5); an empty table for any other slot.
    static Table table(int slot);
};

}  // namespace jatx

#endif
