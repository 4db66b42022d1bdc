#ifndef INCLUDED_RYHQIV_SYNTAX
#define INCLUDED_RYHQIV_SYNTAX

// The worksheet's own parse tree of a formula, which the formula compiler
// works on, and its datum form (`toDatum`), which scripts receive from the
// data layer's parse function.
//
// An `Expression` is a tagged union of ten alternatives numbered from 1,
// `data.index()` (0: unset), and a `Position`:
//   1 `Value` (a literal, or the error value of a failed parse)
//   2 `Variable`          3 `PropertyAccess`     4 `VariableBang`
//   5 `PropertyAccess` (never built; treated like 3)
//   6 `Tuple`             7 `Subscript`          8 `Function` (by name)
//   9 `IntrinsicFunction` (a row of the intrinsic table: operators and
//     built-in functions)                        10 `Let` (reserved)
// Cell ids, column ids and ranges appear inside `VariableBang`s and
// `Argument`s.
//
// Ownership: nodes are values.  Each that holds allocating members takes
// an allocator (`kyrma::Allocator *`, null: the default allocator; or the
// `allocator_type` of pmr containers, which hand theirs to their elements)
// and keeps it: copies are made in the allocator given (the default one
// unless given), assignment keeps the target's.  Whole sub-expressions
// (a subscript's parts, a slippy range's offsets, an argument's
// expression) are shared pointers, shared by copies, and may be null where
// the conversion of that child failed.  Texts are counted references to
// shared representations (`String`), made by a string store.  Assigning a
// union of another alternative destroys the old one first; of the same
// alternative, assigns field by field.  `Expression::reset` destroys the
// alternative and leaves the expression unset.
//
// Trees come from the formula parser, whose nesting bound keeps their
// height (and the recursion of `toDatum` and of destruction) small.
//
// Thread safety: a tree belongs to one thread (its texts' counts are plain
// integers).
//
//   ryhqiv::syntax::Expression expression(allocator);
//   auto &call = expression.data.emplace<9>(allocator);   // an intrinsic
//   call.id    = ryhqiv::IntrinsicTable::e_SUM;
//   kemd::ManagedDatum form(allocator);
//   ryhqiv::syntax::toDatum(expression, &form);

#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_value.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <variant>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace ryhqiv {
namespace syntax {

// A counted text of the tree.
typedef ryhzx::WorksheetSharedRepPtr String;

typedef std::pmr::polymorphic_allocator<> allocator_type;

// `allocator` (null: the default allocator) as a pmr allocator.
allocator_type allocatorOf(kyrma::Allocator *allocator);

struct Expression;
typedef std::shared_ptr<Expression> ExpressionPtr;

// Where a node stands in the formula text: byte offsets of its first
// character and one past its last; no lines are counted.
struct Position {
    const char  *context     = "";   // the formula text, not owned
    std::int32_t lineStart   = 0;
    std::int32_t lineEnd     = 0;
    std::int32_t columnStart = 0;
    std::int32_t columnEnd   = 0;
};

// Alternative 1: a literal.
struct Value {
    ryhzx::Value value;
};

// Alternative 2: a named variable, `nameSpace` holding the qualifying
// names from the outermost; not `relative` when written with a leading
// "::" (looked up from the root).
struct Variable {
    typedef syntax::allocator_type allocator_type;

    explicit Variable(kyrma::Allocator *basicAllocator = nullptr);
    explicit Variable(const allocator_type &allocator);
    Variable(const Variable &original, kyrma::Allocator *basicAllocator = nullptr);
    Variable(const Variable &original, const allocator_type &allocator);
    Variable(Variable &&original) noexcept = default;
    Variable(Variable &&original, const allocator_type &allocator);
    Variable &operator=(const Variable &) = default;
    Variable &operator=(Variable &&)      = default;

    std::pmr::vector<String> nameSpace;
    String                   id;
    Position                 position;
    bool                     relative = true;
};

// Alternatives 3 and 5: `property` of `variable`.
struct PropertyAccess {
    typedef syntax::allocator_type allocator_type;

    explicit PropertyAccess(kyrma::Allocator *basicAllocator = nullptr);
    explicit PropertyAccess(const allocator_type &allocator);
    PropertyAccess(const PropertyAccess &original,
                   kyrma::Allocator     *basicAllocator = nullptr);
    PropertyAccess(const PropertyAccess &original,
                   const allocator_type &allocator);
    PropertyAccess(PropertyAccess &&original) noexcept = default;
    PropertyAccess(PropertyAccess &&original, const allocator_type &allocator);
    PropertyAccess &operator=(const PropertyAccess &) = default;
    PropertyAccess &operator=(PropertyAccess &&)      = default;

    Variable variable;
    String   property;
    Position position;
};

// A cell: column 0 for '@', 1 to 26 for A to Z, 27 to 702 for AA to ZZ;
// not relative where written after '$'.
struct CellId {
    std::uint32_t row            = 0;
    std::uint32_t column         = 0;
    bool          rowRelative    = true;
    bool          columnRelative = true;
    Position      position;
};

// A column, numbered as for `CellId`.
struct ColumnId {
    std::uint32_t index = 0;
    Position      position;
};

// Alternative 4: a reference into a worksheet: a cell, a column, or a
// column by name, of the worksheet `variable` names (`hasVariable`) or of
// the formula's own (a bare A1).
struct VariableBang {
    typedef syntax::allocator_type allocator_type;

    // 0 unset, 1 a cell, 2 a column, 3 a column's name.
    typedef std::variant<std::monostate, CellId, ColumnId, String> Id;

    explicit VariableBang(kyrma::Allocator *basicAllocator = nullptr);
    explicit VariableBang(const allocator_type &allocator);
    VariableBang(const VariableBang &original,
                 kyrma::Allocator   *basicAllocator = nullptr);
    VariableBang(const VariableBang &original, const allocator_type &allocator);
    VariableBang(VariableBang &&original) noexcept = default;
    VariableBang(VariableBang &&original, const allocator_type &allocator);
    VariableBang &operator=(const VariableBang &) = default;
    VariableBang &operator=(VariableBang &&)      = default;

    Variable variable;
    bool     hasVariable = false;
    Id       id;
    Position position;
};

// A range of cells from `begin` to `end`.
struct CellRange {
    typedef syntax::allocator_type allocator_type;

    explicit CellRange(kyrma::Allocator *basicAllocator = nullptr);
    explicit CellRange(const allocator_type &allocator);
    CellRange(const CellRange &original, kyrma::Allocator *basicAllocator = nullptr);
    CellRange(const CellRange &original, const allocator_type &allocator);
    CellRange(CellRange &&original) noexcept = default;
    CellRange(CellRange &&original, const allocator_type &allocator);
    CellRange &operator=(const CellRange &) = default;
    CellRange &operator=(CellRange &&)      = default;

    VariableBang begin;
    VariableBang end;
    Position     position;
};

// A range whose ends move by row offsets evaluated at run time.
struct SlippyCellRange {
    typedef syntax::allocator_type allocator_type;

    explicit SlippyCellRange(kyrma::Allocator *basicAllocator = nullptr);
    explicit SlippyCellRange(const allocator_type &allocator);
    SlippyCellRange(const SlippyCellRange &original,
                    kyrma::Allocator      *basicAllocator = nullptr);
    SlippyCellRange(const SlippyCellRange &original,
                    const allocator_type  &allocator);
    SlippyCellRange(SlippyCellRange &&original) noexcept = default;
    SlippyCellRange(SlippyCellRange &&original, const allocator_type &allocator);
    SlippyCellRange &operator=(const SlippyCellRange &) = default;
    SlippyCellRange &operator=(SlippyCellRange &&)      = default;

    VariableBang  begin;
    ExpressionPtr beginOffset;
    VariableBang  end;
    ExpressionPtr endOffset;
    Position      position;
};

// An argument of a call or an element of a tuple: an expression or a
// range (ranges exist only here).
struct Argument {
    typedef syntax::allocator_type allocator_type;

    // 0 unset, 1 an expression, 2 a cell range, 3 a slippy range.
    typedef std::variant<std::monostate, ExpressionPtr, CellRange,
                         SlippyCellRange>
        Data;

    explicit Argument(kyrma::Allocator *basicAllocator = nullptr);
    explicit Argument(const allocator_type &allocator);
    Argument(const Argument &original, kyrma::Allocator *basicAllocator = nullptr);
    Argument(const Argument &original, const allocator_type &allocator);
    Argument(Argument &&original) noexcept;
    Argument(Argument &&original, const allocator_type &allocator);
    Argument &operator=(const Argument &rhs);
    Argument &operator=(Argument &&rhs);

    allocator_type get_allocator() const { return d_allocator; }

    Data     data;
    Position position;

  private:
    allocator_type d_allocator;
};

// Alternative 6: a tuple literal.
struct Tuple {
    typedef syntax::allocator_type allocator_type;

    explicit Tuple(kyrma::Allocator *basicAllocator = nullptr);
    explicit Tuple(const allocator_type &allocator);
    Tuple(const Tuple &original, kyrma::Allocator *basicAllocator = nullptr);
    Tuple(const Tuple &original, const allocator_type &allocator);
    Tuple(Tuple &&original) noexcept = default;
    Tuple(Tuple &&original, const allocator_type &allocator);
    Tuple &operator=(const Tuple &) = default;
    Tuple &operator=(Tuple &&)      = default;

    std::pmr::vector<Argument> elements;
    Position                   position;
};

// Alternative 7: `lhs` indexed by `offset`.
struct Subscript {
    ExpressionPtr lhs;
    ExpressionPtr offset;
    Position      position;
};

// Alternative 8: a call of a function by name (`id`: the name, no
// namespace, relative, positioned like the call).
struct Function {
    typedef syntax::allocator_type allocator_type;

    explicit Function(kyrma::Allocator *basicAllocator = nullptr);
    explicit Function(const allocator_type &allocator);
    Function(const Function &original, kyrma::Allocator *basicAllocator = nullptr);
    Function(const Function &original, const allocator_type &allocator);
    Function(Function &&original) noexcept = default;
    Function(Function &&original, const allocator_type &allocator);
    Function &operator=(const Function &) = default;
    Function &operator=(Function &&)      = default;

    Variable                   id;
    std::pmr::vector<Argument> args;
    Position                   position;
};

// Alternative 9: a call of intrinsic `id` (a row of the intrinsic table).
struct IntrinsicFunction {
    typedef syntax::allocator_type allocator_type;

    explicit IntrinsicFunction(kyrma::Allocator *basicAllocator = nullptr);
    explicit IntrinsicFunction(const allocator_type &allocator);
    IntrinsicFunction(const IntrinsicFunction &original,
                      kyrma::Allocator        *basicAllocator = nullptr);
    IntrinsicFunction(const IntrinsicFunction &original,
                      const allocator_type    &allocator);
    IntrinsicFunction(IntrinsicFunction &&original) noexcept = default;
    IntrinsicFunction(IntrinsicFunction    &&original,
                      const allocator_type &allocator);
    IntrinsicFunction &operator=(const IntrinsicFunction &) = default;
    IntrinsicFunction &operator=(IntrinsicFunction &&)      = default;

    std::int32_t               id = 0;
    std::pmr::vector<Argument> args;
    Position                   position;
};

// Alternative 10: reserved for a let form, never built.
struct Let {
    Position position;
};

struct Expression {
    typedef syntax::allocator_type allocator_type;

    typedef std::variant<std::monostate,
                         Value,               // 1
                         Variable,            // 2
                         PropertyAccess,      // 3
                         VariableBang,        // 4
                         PropertyAccess,      // 5
                         Tuple,               // 6
                         Subscript,           // 7
                         Function,            // 8
                         IntrinsicFunction,   // 9
                         Let>                 // 10
        Data;

    // Unset.
    explicit Expression(kyrma::Allocator *basicAllocator = nullptr);
    explicit Expression(const allocator_type &allocator);
    Expression(const Expression &original,
               kyrma::Allocator *basicAllocator = nullptr);
    Expression(const Expression &original, const allocator_type &allocator);
    Expression(Expression &&original) noexcept;
    Expression(Expression &&original, const allocator_type &allocator);
    Expression &operator=(const Expression &rhs);
    Expression &operator=(Expression &&rhs);

    // Destroys the alternative; the expression is unset.
    void reset() { data = Data(); }

    bool isSet() const { return data.index() != 0; }

    allocator_type get_allocator() const { return d_allocator; }

    Data     data;
    Position position;

  private:
    allocator_type d_allocator;
};

struct ParseError {
    Position position;
    String   message;
};

// Absent when the parse succeeded.
typedef std::optional<std::pmr::vector<ParseError>> ParseErrors;

// A new expression, shared, in `allocator` (null: the default allocator),
// which also serves its nodes.
ExpressionPtr makeExpression(kyrma::Allocator *allocator);

// Writes the datum form of `expression` into `*result`, built in its
// allocator (the previous content destroyed): every node a MAP in a fixed
// key order, numbers as DOUBLEs, texts as STRINGs, tagged unions as
// {"typeID", "value"} maps, unset parts and the let form as error entries
// {"typeID": "Error", "value": ERROR -1 with a message}, null
// sub-expressions (and an intrinsic id outside the table) as NIL.  Fails
// only by the allocator's exception.
void toDatum(const Expression &expression, kemd::ManagedDatum *result);

}  // namespace syntax
}  // namespace ryhqiv

#endif
