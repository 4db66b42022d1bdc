#ifndef INCLUDED_RYHQIV_ARRAYVARIABLE
#define INCLUDED_RYHQIV_ARRAYVARIABLE

// The indexable face of a worksheet: its columns by number.  The formula
// compiler reaches a worksheet's columns through it (t!A1, t!B, a[2]) by a
// dynamic type test on the variable a name stands for; the worksheet
// implements it beside `rywqiv::Variable`, which this protocol does not
// derive from, so that one object carries one variable base.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `columnCount`, [2] `column`.
//
// Thread safety: one thread, the worksheet's.
//
//   if (auto *sheet = dynamic_cast<ryhqiv::ArrayVariable *>(variable)) {
//       if (c < sheet->columnCount()) { use(sheet->column(c)); }
//   }

#include <cstdint>

namespace rywqiv {
class Variable;
}

namespace ryhqiv {

class ArrayVariable {
  public:
    // [0]
    virtual ~ArrayVariable();

    // [1] The number of columns.
    virtual std::uint32_t columnCount() const = 0;

    // [2] The variable of column `index` (below `columnCount()`).
    virtual rywqiv::Variable *column(std::uint32_t index) = 0;
};

}  // namespace ryhqiv

#endif
