#ifndef INCLUDED_RYWQIV_COMPILERRESOLVER
#define INCLUDED_RYWQIV_COMPILERRESOLVER

// The hook through which the owner of a formula answers the names the
// formula compiler meets before the namespaces are asked: unqualified names
// (a formula cell's row, a worksheet column's siblings, a view's columns)
// and cell references into the formula's own worksheet (a bare A1).  The
// compiler asks it only for relative names without a namespace path; a name
// written with a leading "::" never reaches it.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `resolveName`, [2] `resolveColumn`.
//
// Thread safety: called on the thread that compiles.
//
//   class CellResolver : public rywqiv::CompilerResolver {
//       rywqiv::Variable *resolveName(std::string_view n) override { ... }
//   };

#include <cstdint>
#include <string_view>

namespace ryhqiv {
namespace syntax {
struct Variable;
}
}

namespace rywqiv {

class Variable;

class CompilerResolver {
  public:
    // [0]
    virtual ~CompilerResolver();

    // [1] The variable `name` stands for, or null (the namespaces are
    // asked next).
    virtual Variable *resolveName(std::string_view name) = 0;

    // [2] The column `column` of the worksheet that `variable`, the absent
    // worksheet name of a cell reference, stands for (the formula's own),
    // or null.
    virtual Variable *resolveColumn(const ryhqiv::syntax::Variable &variable,
                                    std::uint32_t                   column) = 0;
};

}  // namespace rywqiv

#endif
