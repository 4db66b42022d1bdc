#ifndef INCLUDED_RYHQIV_RANGEINTRINSICS
#define INCLUDED_RYHQIV_RANGEINTRINSICS

// The rules of the formula compiler (ryhqiv_formulacompiler.h) that connect
// a formula to ranges of array sources and to other computed objects, and
// the intrinsic calls it rewrites itself:
// - cell ranges (A1:A10, both ends fixed: a sticky window) and slippy
//   ranges (ends given by row offsets; a constant end gives a bounded
//   window, any other an open one that follows the source's length);
// - subscripts of array sources: a constant index becomes a direct element
//   connection, any other index a call of `CompilerFunctionRangeSubscript`;
// - references to computed objects (`ryhzx::Global`): the edge owner ->
//   object in the runtime's graph (none for a reference to itself) and a
//   call of `CompilerFunctionCurr`, which reads the value, or inside prev
//   the previous value;
// - now, nowtime, today, @posix_time, @utc, and date, datetime and time
//   without argument, through the neighbourhood's clock-driven variables;
//   date with one argument as datevalue; prev and previous (their first
//   argument read with previous values); snapshot (its first argument
//   compiled without owner: nothing it reads marks the formula dirty).
//
// A static index is a value node holding a whole number from 0 to
// 4294967295.  An index that is not a number, or NaN, negative or too large
// is never cast: it is "not below the size".
//
// The three foreign functions live in the runtime's shared pools and report
// failure by an error value without details; they never throw.
//
// Thread safety: the runtime's thread.
//
//   ryhqiv::CompiledArgument range(allocator);
//   ryhqiv::RangeIntrinsics::cellRangeArgument(context, cells, &range);

#include <ryhqiv_compiledargument.h>
#include <ryhqiv_syntax.h>

#include <ryhzx_global.h>

#include <ryhzx_foreignfunction.h>

#include <cstdint>
#include <memory>

namespace ryhzx {
class Runtime;
}
namespace ryhzee {
class CompiledExpression;
}
namespace ryhzx {
class Range;
}

namespace ryhqiv {

class ArraySource;
struct CompileContext;

// Reads a computed object's value (or previous value) through its
// tombstone; an object gone reads as an error without details.
class CompilerFunctionCurr final : public ryhzx::ForeignFunction {
  public:
    typedef std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
        WeakReference;

    CompilerFunctionCurr(WeakReference object, bool previous);

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

    bool isPrevious() const { return d_previous; }
    const WeakReference &object() const { return d_object; }

  private:
    WeakReference d_object;
    bool          d_previous;
};

// Reads every element of a range into one array value.
class CompilerFunctionRange final : public ryhzx::ForeignFunction {
  public:
    CompilerFunctionRange(ryhzx::Runtime                      *runtime,
                          const std::shared_ptr<ryhzx::Range> &range);

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

    const std::shared_ptr<ryhzx::Range> &range() const { return d_range; }

  private:
    ryhzx::Runtime               *d_runtime_p;
    std::shared_ptr<ryhzx::Range> d_range;
};

// Reads the element of a range that its one number argument (fraction
// dropped) selects.
class CompilerFunctionRangeSubscript final : public ryhzx::ForeignFunction {
  public:
    explicit CompilerFunctionRangeSubscript(
                                      const std::shared_ptr<ryhzx::Range> &range);

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

    const std::shared_ptr<ryhzx::Range> &range() const { return d_range; }

  private:
    std::shared_ptr<ryhzx::Range> d_range;
};

struct RangeIntrinsics {
    // Whether `number` is a whole number from 0 to 4294967295, and then
    // `*index` := it.
    static bool toIndex(double number, std::uint32_t *index);

    // Whether `node` is a static index, and then `*index` := it.
    static bool staticIndex(const ryhzee::CompiledExpression &node,
                            std::uint32_t                    *index);

    // `*result` := a sticky range over the cells of `range`.
    static bool cellRangeArgument(const CompileContext    &context,
                                  const syntax::CellRange &range,
                                  CompiledArgument        *result);

    // `*result` := a range over the rows that `range`'s offsets give.
    static bool slippyRangeArgument(const CompileContext          &context,
                                    const syntax::SlippyCellRange &range,
                                    CompiledArgument              *result);

    // The output := element `index` of `source` (static or computed).
    static bool arraySubscript(const CompileContext        &context,
                               ArraySource                 *source,
                               const syntax::ExpressionPtr &index);

    // The output := a call of a new element connector.
    static bool elementConnection(const CompileContext &context,
                                  ArraySource          *source,
                                  std::uint32_t         index,
                                  bool                  sticky);

    // The edge owner -> `object`, and the output := a call reading it.
    static bool currentValueConnection(const CompileContext &context,
                                       ryhzx::Global        *object);

    // Whether the compiler rewrites intrinsic `id` itself.
    static bool isRewritten(unsigned id);

    // Compiles `call`, an intrinsic of `isRewritten`, into the output.
    static bool compileRewrite(const CompileContext            &context,
                               const syntax::IntrinsicFunction &call);
};

}  // namespace ryhqiv

#endif
