#ifndef INCLUDED_RYHQIV_FUNCTIONVARIABLECALLERS
#define INCLUDED_RYHQIV_FUNCTIONVARIABLECALLERS

// The foreign functions (ryhzx_foreignfunction.h) that compiled formulas
// call in place of function variables (ryhqiv_functionvariable.h).  A
// caller converts the argument values to datums, calls the variable,
// converts the result back, and turns the variable's notifications into
// `markDirty` on the formula's node:
// - `FunctionVariableCaller` (pure): a call succeeds when the variable
//   answers true and the result is no error value;
// - `FunctionImpureVariableCaller`: succeeds whenever the variable answers
//   true, an error value included; `changed` marks the node dirty;
// - `FunctionParametricVariableCaller`: keeps the last arguments and
//   result, calls the variable again only when the arguments changed or
//   its last call failed without an error value, and takes the results the
//   variable pushes (`valueChanged`: the node is marked dirty, the next
//   evaluation returns the pushed result).
// A variable that goes away turns later calls into an error ("Function
// variable is gone", "Function impure variable is gone", "parametric
// variable is gone") and marks the node dirty once.  Arguments convert on a
// 1024-byte stack buffer, with the runtime's keep-intervals options (pure,
// impure, parametric: `ryhzx::RuntimeOptions`).
//
// A column formula needs one parametric caller per cell: its compilation
// appends a `ParametricMaker` to the column's argument makers and reads
// the caller from a parameter slot; each cell block makes its own caller.
//
// Callers and makers are shared, in the runtime's shared pool, and listen
// to their variable from construction until destruction (or until it is
// gone).
//
// Thread safety: one thread, the worksheet's.
//
//   ryhzee::CompiledExpression call(allocator);
//   ryhqiv::compileFunctionVariableCall(&arguments, owner, &runtime, variable,
//                                       &call);

#include <ryhqiv_functionvariable.h>

#include <ryhzee_compiledexpression.h>

#include <ryhzx_foreignfunction.h>
#include <ryhzx_value.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace ryhzx {
class Global;
class Runtime;
}

namespace ryhqiv {

// Slots: [0] destructor, [1] `make`.
class ArgumentMaker {
  public:
    virtual ~ArgumentMaker();

    // The per-cell value of one parameter into `*result`, `node` the cell.
    virtual void make(ryhzx::Value *result, ryhzx::Global *node) = 0;
};

// The argument makers of a column formula: entry i fills parameter i (entry
// 0, the row, is an empty placeholder).
typedef std::pmr::vector<std::shared_ptr<ArgumentMaker>> ArgumentMakers;

class FunctionVariableCaller final : public FunctionVariable_ChangeListener,
                                     public ryhzx::ForeignFunction {
  public:
    // Listens to `variable` (may be null: gone); marks `node` (may be null).
    FunctionVariableCaller(FunctionVariable *variable,
                           ryhzx::Global    *node,
                           ryhzx::Runtime   *runtime);
    FunctionVariableCaller(const FunctionVariableCaller &)            = delete;
    FunctionVariableCaller &operator=(const FunctionVariableCaller &) = delete;
    ~FunctionVariableCaller() override;

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;
    void gone() override;

  private:
    FunctionVariable *d_variable_p;
    ryhzx::Global    *d_node_p;
    ryhzx::Runtime   *d_runtime_p;
};

class FunctionImpureVariableCaller final
: public FunctionImpureVariable_ChangeListener,
  public ryhzx::ForeignFunction {
  public:
    FunctionImpureVariableCaller(FunctionImpureVariable *variable,
                                 ryhzx::Global          *node,
                                 ryhzx::Runtime         *runtime);
    FunctionImpureVariableCaller(const FunctionImpureVariableCaller &) = delete;
    FunctionImpureVariableCaller &operator=(const FunctionImpureVariableCaller &) =
        delete;
    ~FunctionImpureVariableCaller() override;

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;
    void changed() override;
    void gone() override;

  private:
    FunctionImpureVariable *d_variable_p;
    ryhzx::Global          *d_node_p;
    ryhzx::Runtime         *d_runtime_p;
};

class FunctionParametricVariableCaller final
: public FunctionParametricVariable_ChangeListener,
  public ryhzx::ForeignFunction {
  public:
    FunctionParametricVariableCaller(FunctionParametricVariable *variable,
                                     ryhzx::Global              *node,
                                     ryhzx::Runtime             *runtime);
    FunctionParametricVariableCaller(const FunctionParametricVariableCaller &) =
        delete;
    FunctionParametricVariableCaller &operator=(
                               const FunctionParametricVariableCaller &) = delete;
    ~FunctionParametricVariableCaller() override;

    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;
    void valueChanged(const kemd::Datum &value) override;
    void gone() override;

  private:
    // Takes the `count` values at `arguments` into the cache; true when
    // they differ from the cached ones.
    bool updateArguments(const ryhzx::Value *arguments, unsigned count);

    std::pmr::vector<ryhzx::Value> d_arguments;
    ryhzx::Value                   d_result;
    FunctionParametricVariable    *d_variable_p;
    ryhzx::Global                 *d_node_p;
    ryhzx::Runtime                *d_runtime_p;
    bool                           d_success;
};

class ParametricMaker final : public ArgumentMaker,
                              public FunctionParametricVariable_ChangeListener {
  public:
    ParametricMaker(FunctionParametricVariable *variable, ryhzx::Runtime *runtime);
    ParametricMaker(const ParametricMaker &)            = delete;
    ParametricMaker &operator=(const ParametricMaker &) = delete;
    ~ParametricMaker() override;

    // A function value holding a new parametric caller for `node`.
    void make(ryhzx::Value *result, ryhzx::Global *node) override;

    void valueChanged(const kemd::Datum &) override;
    void gone() override;

  private:
    FunctionParametricVariable *d_variable_p;
    ryhzx::Runtime             *d_runtime_p;
};

// Each makes `*result` a call of a new caller of `variable` for `node`
// whose arguments are `*arguments` (taken), and answers true (handled).
bool compileFunctionVariableCall(ryhzee::CompiledExpression::Vector *arguments,
                                 ryhzx::Global                      *node,
                                 ryhzx::Runtime                     *runtime,
                                 FunctionVariable                   *variable,
                                 ryhzee::CompiledExpression         *result);

bool compileImpureVariableCall(ryhzee::CompiledExpression::Vector *arguments,
                               ryhzx::Global                      *node,
                               ryhzx::Runtime                     *runtime,
                               FunctionImpureVariable             *variable,
                               ryhzee::CompiledExpression         *result);

// With `makers` (a column formula's), the callee is instead the parameter
// slot numbered like the makers' count before a `ParametricMaker` for
// `variable` is appended.
bool compileParametricVariableCall(ryhzee::CompiledExpression::Vector *arguments,
                                   ryhzx::Global                      *node,
                                   ryhzx::Runtime                     *runtime,
                                   FunctionParametricVariable         *variable,
                                   ryhzee::CompiledExpression         *result,
                                   ArgumentMakers                     *makers);

}  // namespace ryhqiv

#endif
