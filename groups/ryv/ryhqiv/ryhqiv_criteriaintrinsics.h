#ifndef INCLUDED_RYHQIV_CRITERIAINTRINSICS
#define INCLUDED_RYHQIV_CRITERIAINTRINSICS

// The intrinsic compilers (ryhqiv_intrinsiccompiler.h) of countif, sumif
// and lookup, and the three foreign functions they put into compiled
// formulas.
//
// countif(range, criteria) and sumif(range, criteria, values) call the
// worksheet functions of the same names with a predicate first: for a
// constant criteria text (">=5", "<>done", "7") a lambda of the cell
// (slot 0) compiled once, catch(greaterEqual($0, 5), -1, false); for any
// other criteria a call of a `MyIndirectOp` of this call site, which parses
// the text at run time and keeps the last text and its `MyPred`, so that
// an unchanged text is parsed once.
//
// lookup(key, keys, values) calls a `LookupFunction` with the key and the
// two ranges flattened into arrays; it bisects the keys, which must be
// sorted ascending by kind, then by the order of values, and yields the
// value of an equal key or else of the largest key below ("lookup()"
// errors: "arguments are incorrect", "ranges must be same size", "range
// cannot be empty", "N/A" for a key below every key).
//
// Thread safety: the runtime's thread; a `MyIndirectOp` changes its cache
// when it is called, so one compiled formula is evaluated by one thread at
// a time.
//
//   ryhqiv::IntrinsicCompiler countif = ryhqiv::CriteriaIntrinsics::compilerFor(
//                                          ryhqiv::IntrinsicTable::e_COUNTIF);

#include <ryhqiv_intrinsiccompiler.h>

#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_foreignfunction.h>
#include <ryhzx_value.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhqiv {

// The predicate of one criteria: the comparison `handler` of a cell
// against `operand`.
class MyPred final : public ryhzx::ForeignFunction {
  public:
    MyPred(ryhzx::Prim handler, const ryhzx::Value &operand);

    // With one argument, the comparison's result (false when it failed,
    // then the call fails too); otherwise an error without details.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

    ryhzx::Prim         handler() const { return d_handler; }
    const ryhzx::Value &operand() const { return d_operand; }

  private:
    ryhzx::Prim  d_handler;
    ryhzx::Value d_operand;
};

// Turns a criteria text into a predicate at run time, remembering the last
// text and its predicate.
class MyIndirectOp final : public ryhzx::ForeignFunction {
  public:
    explicit MyIndirectOp(ryhzx::Runtime *runtime);

    // With one text argument, a function value holding its predicate; a
    // text that does not parse gives the parser's error; any other
    // argument an error without details.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

  private:
    kyrma::Allocator             *d_allocator_p;
    ryhzx::WorksheetSharedRepPtr d_lastText;
    std::shared_ptr<MyPred>       d_predicate;
};

// The search of lookup.
class LookupFunction final : public ryhzx::ForeignFunction {
  public:
    explicit LookupFunction(ryhzx::Runtime *runtime);

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

  private:
    ryhzx::Runtime *d_runtime_p;
};

struct CriteriaIntrinsics {
    // The compiler of row `id`, or null when the row is not one of these.
    static IntrinsicCompiler compilerFor(unsigned id);
};

}  // namespace ryhqiv

#endif
