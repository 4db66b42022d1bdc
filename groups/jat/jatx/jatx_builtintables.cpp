#include <jatx_builtintables.h>

namespace jatx {

BuiltinTables::Table BuiltinTables::table(int slot)
{
    // Each slot returns its component's table once that component is
    // built; until then the slot is empty and its names do not resolve.
    switch (slot) {
      case e_GENERAL_1:
      case e_OPERATORS:
      case e_MATHEMATICS:
      case e_GENERAL_2:
      case e_GENERAL_3:
      case e_DATETIME:
      default:
        return Table{nullptr, 0};
    }
}

}  // namespace jatx
