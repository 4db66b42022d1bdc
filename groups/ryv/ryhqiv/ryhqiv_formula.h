#ifndef INCLUDED_RYHQIV_FORMULA
#define INCLUDED_RYHQIV_FORMULA

// A free-standing formula: a text compiled in one namespace of a
// neighbourhood and evaluated on demand (expression triggers, validation
// formulas of record templates, named formulas of worksheet views).
//
// A formula is a node of the runtime's dependency graph: compiling records
// what it reads, and a change to any of that marks it dirty (its dirty
// listener is told once per clean-to-dirty change, and its own readers are
// marked in turn, all of them even when the listener throws).  `setText`
// marks it to be compiled and dirty; `value` compiles when needed and
// evaluates when dirty, keeping the value before as the previous value;
// `evaluate` converts the value into a datum.  An evaluation that throws
// leaves the value before in place and the formula dirty, so that the
// next read evaluates again; the next change is told as a clean formula's
// is, for the readers that asked went on with the value before.  A text
// that does not parse or compile evaluates to the compile error (no log
// record and no retry: a formula's owner sets a new text).  The compile
// of a text that parses to one value (a literal) depends on the text alone,
// so the one before the present text is kept and taken back when the text
// returns to it; a finite number literal evaluates to its number without
// the evaluation machine.
//
// A formula asked to (`setKeepsProgramKey`) also keeps, at each compile,
// its program's key: a byte string equal for two compiles exactly when they
// make the same program over the same objects, and empty when the program
// is not pure (it calls a function with side effects or one that reads the
// clock or a random generator, reads the formula's own history, or has a
// form the key does not cover).  Two formulas of one key evaluate alike at
// any moment, so one may serve the readers of both.
//
// A compile of number constants, arithmetic and reads of other formulas
// also runs as an `ArithmeticKernel`: an evaluation whose reads give
// numbers is computed there, any other the evaluation machine's way, with
// the same value either way.
//
// Thread safety: one thread, the neighbourhood's.
//
//   ryhqiv::Formula formula(&neighborhood, neighborhood.rootNamespaceId());
//   formula.setText("limit * 2");
//   kemd::ManagedDatum out(allocator);
//   formula.evaluate(&out);

#include <ryhzee_evaluationmachine.h>
#include <ryhzx_global.h>
#include <ryhzx_globalgraphplace.h>

#include <ryhzx_value.h>

#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <cassert>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>

namespace kemd {
class ManagedDatum;
}
namespace rywqiv {
class CompilerResolver;
}

namespace ryhqiv {

class ArithmeticKernel;
class Neighborhood;

class Formula : public rywqiv::Variable, public ryhzx::Global {
  public:
    typedef std::function<void(Formula *)> DirtyListener;

    // A formula without text in `neighborhood`'s namespace `namespaceId`;
    // its memory from the neighbourhood's runtime allocator (`allocator` is
    // not used).
    Formula(Neighborhood          *neighborhood,
            rywqiv::Namespace::Id  namespaceId,
            kyrma::Allocator      *allocator = nullptr);
    Formula(const Formula &)            = delete;
    Formula &operator=(const Formula &) = delete;
    // Leaves the graph; weak holders see null.
    ~Formula() override;

    // The formula text into `*result`.
    virtual void text(std::string *result) const;

    void setText(const char *text);

    // The value converted into `*result` (nil when there is no text).
    kemd::ManagedDatum *evaluate(kemd::ManagedDatum *result);

    // Global
    void markDirty() override;
    ryhzx::Value value(kyrma::Allocator *allocator) override;
    ryhzx::Value previousValue(kyrma::Allocator *allocator) override;

    // `value(allocator)`, or `previousValue(allocator)` when `previous`, as
    // a number: true with `*number` when it is one, else false (the value
    // made all the same), without a copy of the value.
    bool numberValue(double *number, kyrma::Allocator *allocator, bool previous);

    // What `numberValue` gives, returned: its number in a register for a
    // caller that computes with it.  In line, so that a formula already
    // evaluated, or a literal number rewritten, is read without a call.
    struct NumberRead {
        double number;
        bool   isNumber;
    };
    NumberRead numberRead(kyrma::Allocator *allocator, bool previous)
    {
        if (d_dirty) {
            if (!d_literalIsNumber) {
                return numberReadRemaking(allocator, previous);
            }
            takeLiteralNumber();
            if (!previous) {
                return {d_literalNumber, true};
            }
        }
        return readOf(previous ? d_previous : d_current);
    }
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
    weakReference() override;

    void setDirtyListener(DirtyListener listener) { d_listener = std::move(listener); }
    void setResolver(rywqiv::CompilerResolver *resolver) { d_resolver_p = resolver; }
    bool isDirty() const { return d_dirty; }
    bool needsCompile() const { return d_needsCompile; }

    // Compiles from now on keep the program's key (off by default: it
    // costs a walk of the compiled tree).
    void setKeepsProgramKey();

    // The key of the present compile (empty: not pure, not kept, or not
    // compiled).
    std::string_view programKey() const
    {
        return d_programKey_p ? std::string_view(*d_programKey_p) : std::string_view();
    }

    // Whether the present compile runs as an `ArithmeticKernel` (see
    // above; false before the first compile).
    bool runsKernel() const;

  private:
    struct Kept;

    void compile(kyrma::Allocator *allocator);

    // Evaluates when dirty (compiling when needed), keeping the value
    // before as the previous value.
    void refresh(kyrma::Allocator *allocator);

    // `refresh` of a dirty formula: the value made, as a number when it is
    // one.  An evaluation (or compile) that throws leaves the formula dirty
    // and failed (`d_failed`), its value before in place.
    NumberRead remake(kyrma::Allocator *allocator);

    // `remake` but for its handling of a throw.
    NumberRead remakeOnce(kyrma::Allocator *allocator);

    // After `remake` threw: dirty and failed, the value before back in
    // place when it was already copied to the previous (past the compile).
    [[gnu::noinline]] void remakeFailed() noexcept;

    // `numberRead` of a dirty formula that is not a literal number.
    NumberRead numberReadRemaking(kyrma::Allocator *allocator, bool previous);

    // `refresh` of a dirty literal number: its compile is the present one
    // (such a literal is the present text's own or the one taken back),
    // so there is nothing to compile and nothing to run.  Nothing reads
    // the value between the two stores, so it moves to the previous one
    // rather than being copied there (a text changes no count).
    void takeLiteralNumber()
    {
        assert(d_literal);
        d_dirty        = false;
        d_needsCompile = false;
        d_previous     = std::move(d_current);
        d_current.setNumber(d_literalNumber);
    }

    static NumberRead readOf(const ryhzx::Value &value)
    {
        if (value.kind() != ryhzx::Value::e_NUMBER) {
            return {0, false};
        }
        return {value.number(), true};
    }

    // Builds the kernel of the compile `node` (see above), or leaves it
    // empty.
    void makeKernel(const ryhzee::CompiledExpression &node);

    // The present compile and its number (`d_literalIsNumber`) change
    // places with the kept ones.
    void swapWithKept();

    void clearProgramKey();

    // The present text, and the one before it (`d_kept_p` must exist):
    // the two change places by a flag, not by copying, when a text comes
    // back or a literal makes way for another.
    const std::pmr::string &presentText() const;
    std::pmr::string       &presentText();
    const std::pmr::string &keptText() const;

    // Whether the kept compile is that of `text`.
    bool isKept(std::string_view text) const;

    // As above for a nul-terminated `text`, compared as it is read: a
    // rewrite of an input to its text before finds it without measuring
    // it first.
    bool isKept(const char *text) const;

    Neighborhood                                                    *d_neighborhood_p;
    std::pmr::string                                                 d_text;
    DirtyListener                                                    d_listener;
    ryhzx::Value                                                     d_current;
    ryhzx::Value                                                     d_previous;
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>  d_tombstone;
    // Where the graph keeps this formula's entries: a change of an input
    // read by many goes straight to its readers.
    ryhzx::GlobalGraphPlace                                          d_graphPlace;
    rywqiv::Namespace::Id                                            d_namespaceId;
    bool                                                             d_needsCompile;
    bool                                                             d_dirty;
    // Whether `d_evaluator` is the literal compile of the present text.
    bool                                                             d_literal;
    // Whether the present text is the one in `d_kept_p` (and the kept
    // one `d_text`).
    bool                                                             d_textInKept;
    // Whether `d_evaluator` is the literal compile of a finite number,
    // `d_literalNumber`: its evaluation is that number, set without
    // running the machine (an input rewritten between two numbers).
    bool                                                             d_literalIsNumber;
    // Whether the last evaluation threw: the formula is dirty, its value
    // before in place, and the next change is told (to the listener and
    // the readers) as a clean formula's would be, for the readers that
    // asked went on with the value before and wait for that change.
    bool                                                             d_failed;
    ryhzee::EvaluationMachine::Evaluator                             d_evaluator;
    rywqiv::CompilerResolver                                        *d_resolver_p;
    // The literal compile of the text before (made on the first literal
    // rewritten; a formula's size is kept for the many that have none).
    Kept                                                            *d_kept_p;
    // The program's key, made by `setKeepsProgramKey` (most formulas keep
    // none).
    std::pmr::string                                                *d_programKey_p;
    // The compile's kernel (made at the first compile that has one), built
    // or empty.
    ArithmeticKernel                                                *d_kernel_p;
    double                                                           d_literalNumber;
};

}  // namespace ryhqiv

#endif
