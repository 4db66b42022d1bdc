/*
 * Maps a slot number to the record table and record count of the component that owns it, with the
 * general functions split over three slots.
 */
#include <jatx_builtintables.h>

#include <jatx_datetimebuiltins.h>
#include <jatx_generalbuiltins.h>
#include <jatx_mathbuiltins.h>
#include <jatx_operatorbuiltins.h>

namespace jatx {

// The tables are handed out by pointer and not copied.
BuiltinTables::Table BuiltinTables::table(int slot)
{
    // A slot whose component is not built yet is empty, and its names do
    // not resolve.
    switch (slot) {
      case e_GENERAL_1:
        return Table{GeneralBuiltins::part1(), GeneralBuiltins::k_PART1_SIZE};
      case e_OPERATORS:
        return Table{OperatorBuiltins::records(), OperatorBuiltins::k_SIZE};
      case e_MATHEMATICS:
        return Table{MathBuiltins::records(), MathBuiltins::k_SIZE};
      case e_DATETIME:
        return Table{DatetimeBuiltins::records(), DatetimeBuiltins::k_SIZE};
      case e_GENERAL_2:
        return Table{GeneralBuiltins::part2(), GeneralBuiltins::k_PART2_SIZE};
      case e_GENERAL_3:
        return Table{GeneralBuiltins::part3(), GeneralBuiltins::k_PART3_SIZE};
      // A count of 0 lets a caller loop over the records without testing the pointer for null.
      default:
        return Table{nullptr, 0};
    }
}

}  // namespace jatx
