#ifndef INCLUDED_RYHQIV_ABSTRACTWORKSHEET
#define INCLUDED_RYHQIV_ABSTRACTWORKSHEET

// The face a worksheet shows its own cells, rows and columns: they reach
// the runtime, the names, other cells' values, the cell pools and the
// change reporting through it, and never see the worksheet's type.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `runtime`, [2] `namespaceId`, [3] `resolveName`, [4] `resolveColumn`, [5]
// `rowCount`, [6] `cellValue`, [7] `markColumnCellStale`, [8]
// `formulaCellDirty`, [9] `columnCellDirty`, [10] `removeAlias`, [11]
// `tombstoneAllocator`, [12] `formulaCellPool`, [13] `staticCellPool`, [14]
// `compileFailed`, [15] `cellDestroyed`, [16] `compileOption`.
//
// Thread safety: one thread, the worksheet's.
//
//   ryhqiv::AbstractWorksheet *sheet = column->worksheet();
//   const ryhzx::Value &v = sheet->cellValue(allocator, 3, 1, false);

#include <rywqiv_namespace.h>

#include <cstdint>
#include <string_view>

namespace kemma {
class Pool;
}
namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Value;
}
namespace rywqiv {
class Variable;
}

namespace ryhqiv {

class FormulaCell;
class Neighborhood;

class AbstractWorksheet {
  public:
    // [0]
    virtual ~AbstractWorksheet();

    // [1] The runtime the worksheet computes in.
    virtual Neighborhood *runtime() const = 0;

    // [2] The namespace in which its formulas resolve names.
    virtual rywqiv::Namespace::Id namespaceId() const = 0;

    // [3] What `name` stands for in a formula of column `column`, or null.
    virtual rywqiv::Variable *resolveName(std::uint32_t    column,
                                          std::string_view name) = 0;

    // [4] The variable of column `column`, or null.
    virtual rywqiv::Variable *resolveColumn(std::uint32_t column) = 0;

    // [5]
    virtual std::uint32_t rowCount() const = 0;

    // [6] The current (or, with `previous`, the previous) value of the cell
    // at (`row`, `column`), computed first when needed.
    virtual const ryhzx::Value &cellValue(kyrma::Allocator *allocator,
                                          std::uint32_t     row,
                                          std::uint32_t     column,
                                          bool              previous) = 0;

    // [7] Marks an up-to-date column-formula cell as to be recomputed;
    // whether it was up to date.  It throws only once the cell is marked
    // (the owner's telling of it threw).
    virtual bool markColumnCellStale(std::uint32_t row, std::uint32_t column) = 0;

    // [8] The formula cell at (`row`, `column`) became dirty.
    virtual void formulaCellDirty(std::uint32_t       row,
                                  std::uint32_t       column,
                                  const ryhzx::Value &value) = 0;

    // [9] The column-formula cell at (`row`, `column`) became dirty; the
    // slot's tag.
    virtual int columnCellDirty(std::uint32_t row, std::uint32_t column) = 0;

    // [10] Forgets the column name `name`: 1 when it was known, else 0.
    virtual int removeAlias(std::string_view name) = 0;

    // [11] Where formula cells keep their weak-reference boxes.
    virtual kyrma::Allocator *tombstoneAllocator() = 0;

    // [12], [13] The pools of formula cells and of static cells.
    virtual kemma::Pool *formulaCellPool() = 0;
    virtual kemma::Pool *staticCellPool()  = 0;

    // [14] `cell`'s formula did not compile.
    virtual void compileFailed(FormulaCell *cell) = 0;

    // [15] `cell` is being destroyed.
    virtual void cellDestroyed(FormulaCell *cell) = 0;

    // [16] The nil-as-zero compile option.
    virtual bool compileOption() const = 0;
};

}  // namespace ryhqiv

#endif
