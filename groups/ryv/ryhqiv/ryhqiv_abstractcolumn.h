#ifndef INCLUDED_RYHQIV_ABSTRACTCOLUMN
#define INCLUDED_RYHQIV_ABSTRACTCOLUMN

// The face a worksheet column shows the cells of its column: what a name or
// a column id written in a formula denotes, the worksheet, and the column's
// current index.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `resolveSource`, [2] `worksheet`, [3] `index`.
//
// Thread safety: one thread, the worksheet's.
//
//   if (rywqiv::Variable *x = column->resolveSource(subscript.lhs)) { ... }

#include <cstdint>

namespace rywqiv {
class Variable;
}

namespace ryhqiv {

namespace syntax {
struct Expression;
}

class AbstractWorksheet;

class AbstractColumn {
  public:
    // [0]
    virtual ~AbstractColumn();

    // [1] The variable an unqualified name or a column id denotes, else
    // null.
    virtual rywqiv::Variable *resolveSource(const syntax::Expression &expression) = 0;

    // [2]
    virtual AbstractWorksheet *worksheet() const = 0;

    // [3] The current column index.
    virtual std::uint32_t index() const = 0;
};

}  // namespace ryhqiv

#endif
