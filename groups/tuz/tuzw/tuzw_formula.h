#ifndef INCLUDED_TUZW_FORMULA
#define INCLUDED_TUZW_FORMULA

// The formula of a computed column of a worksheet view: its text, the
// evaluator compiled from it, and the names the formula reads in the row
// being computed ("price[row()]" or "price[.]"), which tell the view whose
// cells a change invalidates.  Every cell of the column computes by one
// formula object; a cell with a static value uses none.  It also notes
// which of the view's row and column functions the formula calls other
// than as a same-row subscript ("row() * 2", "rows()", "a[row() - 1]"):
// such cells change when rows or columns are inserted, removed or moved.
//
// A formula of number literals, arithmetic and same-row subscripts whose
// evaluator runs it on doubles also runs as a `FormulaKernel`: a row whose
// reads are plain numbers is computed there, any other the evaluator's
// way, with the same value and reads either way.
//
// A formula made without text has no evaluator: it evaluates to null and
// is not compiled.  Evaluation may nest (a cell that reads another cell of
// the same column at another row): only the outermost run starts the
// evaluator's arena over, so the values of the outer run stay intact.
//
// Thread safety: one thread at a time (the script thread).
//
//   tuzw::Formula formula("price[row()] * 2", allocator);
//   if (formula.isCompiled()) { formula.bind(&resolvers); }
//   formula.evaluate(&cellValue);

#include <tuzw_formulakernel.h>

#include <kemd_manageddatum.h>

#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>

namespace jatx {
class Evaluator;
class Node;
class Resolver;
struct Subscript;
}

namespace kyrma {
class Allocator;
}

namespace tuzw {

class Formula {
  public:
    typedef std::pmr::set<std::pmr::string, std::less<>> NameSet;

    // What a formula reads of the place of the cell it computes.
    enum PositionRead {
        e_ROW          = 1,  // "row()" or "."
        e_ROW_COUNT    = 2,  // "rows()"
        e_COLUMN       = 4,  // "col()"
        e_COLUMN_COUNT = 8   // "cols()"
    };

    // No text, no evaluator; `basicAllocator` null: the default allocator.
    explicit Formula(kyrma::Allocator *basicAllocator = nullptr);

    // `setText(text)`.
    Formula(std::string_view text, kyrma::Allocator *basicAllocator = nullptr);

    Formula(const Formula &)            = delete;
    Formula &operator=(const Formula &) = delete;
    ~Formula();

    // Keeps `text` and compiles it (the evaluator is made on first use);
    // on success collects the same-row names and the position reads.  Returns 0 when it compiled,
    // else the evaluator's non-zero answer (its messages in `errors`).
    int setText(std::string_view text);

    // Binds the compiled program through `resolver`: 0, or the
    // evaluator's non-zero answer; -1 when nothing compiled.
    int bind(jatx::Resolver *resolver);

    // The value of the formula, self-contained in `result`'s allocator;
    // null without an evaluator.
    void evaluate(kemd::ManagedDatum *result);

    const std::pmr::string &text() const { return d_text; }
    bool                    isCompiled() const { return d_compiled; }
    const NameSet          &sameRowNames() const { return d_sameRowNames; }
    // The `PositionRead` bits of the compiled text (0 when not compiled).
    unsigned                positionReads() const { return d_positionReads; }
    // Whether the compiled text reads no cell but those of `sameRowNames`
    // at the row computed: it is made of literals, operators, same-row
    // subscripts of plain names and the position functions (false when
    // not compiled).
    bool                    readsOnlyItsRow() const { return d_rowLocal; }

    // Whether rows run as a `FormulaKernel` (compiled, bound, and of the
    // parts it takes).
    bool                    runsKernel() const { return d_kernel.isBound(); }

    // The kernel its rows run as (bound when `runsKernel()`).
    FormulaKernel &kernel() { return d_kernel; }

    // The evaluator, or null before the first `setText`.
    const jatx::Evaluator *evaluator() const { return d_evaluator.get(); }

    // Adds to `*names` the names `root` reads at the row being computed:
    // subjects of subscripts by "row()" or ".", let names excluded.  The
    // tree is walked breadth first.  Adds to `*positionReads` (when not
    // null) the `PositionRead` bits of the other calls of "row", ".",
    // "rows", "col" and "cols" (a subscript of a let name by "row()"
    // counts: the let value may be any sequence).
    static void collectSameRowNames(NameSet          *names,
                                    const jatx::Node &root,
                                    unsigned         *positionReads = nullptr);

    // Whether `subscript` reads a plain name (one token, no qualification)
    // at the row being computed: "price[row()]", "price[.]".
    static bool isSameRowSubscript(const jatx::Subscript &subscript);

  private:
    kyrma::Allocator                *d_allocator_p;
    std::pmr::string                 d_text;
    std::shared_ptr<jatx::Evaluator> d_evaluator;
    FormulaKernel                    d_kernel;
    NameSet                          d_sameRowNames;
    unsigned                         d_positionReads;
    bool                             d_rowLocal;
    bool                             d_compiled;
    int                              d_depth;  // runs in progress
};

}  // namespace tuzw

#endif
