#ifndef INCLUDED_RYHQIV_ABSTRACTROW
#define INCLUDED_RYHQIV_ABSTRACTROW

// The face a worksheet row shows the cells of its row: the variable the
// name row stands for, and the set of computed objects that used it (they
// are marked dirty when the row's index changes).
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `rowVariable`, [2] `addCell`, [3] `removeCell`, [4] `index`.
//
// Thread safety: one thread, the worksheet's.
//
//   row->addCell(cell);
//   rywqiv::Variable *number = row->rowVariable();

#include <cstdint>

namespace ryhzx {
class Global;
}
namespace rywqiv {
class Variable;
}

namespace ryhqiv {

class AbstractRow {
  public:
    // [0]
    virtual ~AbstractRow();

    // [1] The row number as a variable.
    virtual rywqiv::Variable *rowVariable() = 0;

    // [2] `cell` used the name row.
    virtual void addCell(ryhzx::Global *cell) = 0;

    // [3] `cell` no longer does (nothing when it was not there).
    virtual void removeCell(ryhzx::Global *cell) = 0;

    // [4] The current row index.
    virtual std::uint32_t index() const = 0;
};

}  // namespace ryhqiv

#endif
