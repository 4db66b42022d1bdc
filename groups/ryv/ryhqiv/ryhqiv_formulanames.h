#ifndef INCLUDED_RYHQIV_FORMULANAMES
#define INCLUDED_RYHQIV_FORMULANAMES

// The names of worksheet formulas.  A name of the expression language (a
// list of name tokens joined by "::" and at most one '!') is read again,
// because one token may be a cell id (A1, $B$7), a column id (C, @) or a
// variable name, and a '!' joins a variable to a cell or column of it:
//
//   abc        the variable abc            ::abc   abc from the root
//   ns::A1     the variable A1 of ns       A1      cell A1 of this sheet
//   t!A1       cell A1 of t                t!B     column B of t
//   t!abc      the column named abc of t   A#      the last row (ranges)
//
// A quoted name ($(A1)) is always a variable name; a qualified one is never
// an id by itself.  `NameParser` reads one name and builds its nodes;
// `ConversionContext` is what reading needs of the formula converter
// (ryhqiv_formulaparser.h, which derives from it): the formula text that
// every position refers to, the string store every text goes through, the
// allocator of the nodes, and the list of positioned messages that
// conversion collects.
//
// Messages of names (each at the token, or over the whole name):
//   "'@' may only be used as a column identifier."   '@' in a name
//   "'$' must be followed by an Excel style cell ID."   $1
//   "'$' must be follow by a row number."               A$, $Ax, $A$x
//   "Unexpected extra characters after an Excel style cell ID."   A$1x
//   "'#' character may only be used in a range."        A# alone
//   "Expected a variable name."                         ::A1, ns::A ...
//   "This name does not appear to be a variable or a worksheet reference."
//
// Thread safety: one conversion, one thread.
//
//   ryhqiv::syntax::NameParser name(&context, node.name());
//   if (name.checkStandalone()) { use(name.makeVariable()); }

#include <ryhqiv_syntax.h>

#include <ryhzx_stringstore.h>

#include <jatx_parsetree.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace ryhqiv {
namespace syntax {

class ConversionContext {
  public:
    typedef std::pmr::vector<ParseError> Errors;

    // Over the NUL-terminated `text` (not owned); texts through `store`
    // (null: an own store over `allocator`); nodes, messages and the own
    // store from `allocator` (null: the default allocator), except that
    // without an allocator a `store` that is a worksheet runtime gives the
    // runtime's pooled node memory and its allocator tagged "parse_arb_sz".
    ConversionContext(const char                *text,
                      ryhzx::RuntimeStringStore *store,
                      kyrma::Allocator          *allocator);
    ConversionContext(const ConversionContext &)            = delete;
    ConversionContext &operator=(const ConversionContext &) = delete;

    // Stores `message` through the string store and appends it at
    // `position`.
    void addError(const Position &position, std::string_view message);

    bool          hasErrors() const { return !d_errors.empty(); }
    const Errors &errors() const { return d_errors; }
    Errors       &errors() { return d_errors; }

    // `bytes` stored through the string store.
    String string(std::string_view bytes);

    // {text, 0, 0, `start`, `end`}.
    Position position(std::int32_t start, std::int32_t end) const
    {
        return Position{d_text_p, 0, 0, start, end};
    }

    // One past the last character of `token` (a quoted name with its "$("
    // and ")").
    static std::int32_t tokenEnd(const jatx::Token &token);

    // The position of `token` alone.
    Position tokenPosition(const jatx::Token &token) const
    {
        return position(token.position, tokenEnd(token));
    }

    const char                *text() const { return d_text_p; }
    ryhzx::RuntimeStringStore *stringStore() const { return d_store_p; }

    // The allocator of nodes, and of everything else.
    const allocator_type &nodeAllocator() const { return d_nodes; }
    kyrma::Allocator     *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator           *d_allocator_p;
    ryhzx::AllocatorStringStore d_ownStore;
    ryhzx::RuntimeStringStore  *d_store_p;
    allocator_type              d_nodes;
    Errors                      d_errors;
    const char                 *d_text_p;
};

class NameParser {
  public:
    static constexpr std::int32_t k_NONE = -2;

    // Reads `name` (see above), recording the messages of its tokens.
    NameParser(ConversionContext *context, const jatx::Name &name);

    // Reads the name of the one `token` (not quoted, nor "::"), as the
    // name of that token alone.
    NameParser(ConversionContext *context, const jatx::Token &token);

    // The checks of a name used as an expression, in order, stopping at the
    // first failure, whose message is recorded over the whole name.
    bool checkStandalone();

    // The checks of a name used as an end of a range.
    bool checkRangePart();

    // Inside a range a plain name names a column: a name that is neither
    // a cell nor a column id moves to the column name, its namespace
    // dropped with the variable part.
    void takeNameAsColumn();

    Variable makeVariable() const;

    // A reference to a cell (column and a row of 0 or more), a column, or
    // a column by name, with the variable part when there is a variable.
    VariableBang makeReference() const;

    // The same with a column id or column name alone (the row unused).
    VariableBang makeColumnReference() const;

    // A shared expression holding `row` as a number.
    ExpressionPtr rowOffset() const;

    // {text, 0, 0, start of the first token, end of the last}.
    const Position &position() const { return d_position; }

    bool         relative() const { return d_relative; }
    const String &id() const { return d_id; }
    const String &columnName() const { return d_columnName; }
    const std::pmr::vector<String> &nameSpace() const { return d_namespace; }
    std::int32_t column() const { return d_column; }
    std::int32_t row() const { return d_row; }
    bool         columnRelative() const { return d_columnRelative; }
    bool         rowRelative() const { return d_rowRelative; }

  private:
    // Nothing read yet, the name spanning `position`.
    NameParser(ConversionContext *context, const Position &position);

    void parse(const jatx::Name &name);

    // The last token of a name: an id, or a variable's name when there is
    // no namespace and it is none.
    void parseLast(const jatx::Token &token);

    // The text of `token`, stored; a '@' in it is reported.
    String takeIdentifier(const jatx::Token &token);

    // Whether `token` is a cell or column id, whose parts are then set.
    bool parseCellId(const jatx::Token &token);

    // The checks shared by both forms.
    bool checkName();

    // The variable part of a reference.
    void setVariablePart(VariableBang *reference) const;

    ConversionContext       *d_context_p;
    Position                 d_position;
    bool                     d_relative;
    std::pmr::vector<String> d_namespace;
    String                   d_id;
    String                   d_columnName;
    std::int32_t             d_column;
    bool                     d_columnRelative;
    std::int32_t             d_row;
    bool                     d_rowRelative;
};

}  // namespace syntax
}  // namespace ryhqiv

#endif
