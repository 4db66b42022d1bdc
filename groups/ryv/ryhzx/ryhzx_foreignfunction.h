#ifndef INCLUDED_RYHZX_FOREIGNFUNCTION
#define INCLUDED_RYHZX_FOREIGNFUNCTION

// The protocol of callable objects of worksheet formulas (connectors,
// function-variable callers, lambdas, evaluators); a foreign-function value
// (kind 10) holds one through a shared pointer.  `call` computes into its
// result value from a call context.
//
// Requires: `call` puts an error value in the result when it fails.  Thread
// safety: used on the evaluating thread; objects are not locked.
//
//   ryhzx::CallContext context{details, runtime, args, count, nullptr, alloc};
//   ryhzx::Value       result;
//   if (!function->call(&result, context)) { return -1; }

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzx {

class Value;

// What a foreign function is called with.
struct CallContext {
    // Off: errors are made without details (inside catch bodies, where an
    // error is only tested).
    bool              details;
    ryhzx::Runtime   *runtime;
    const Value      *arguments;
    unsigned          count;
    // The calling node's value before this evaluation, or null (the
    // function library's callers pass null).
    const Value      *previous;
    // For temporaries of the call (null: the default allocator).
    kyrma::Allocator *allocator;
};

class ForeignFunction {
  public:
    virtual ~ForeignFunction();

    // Computes into `*result` and returns true; on failure returns false
    // with an error value (as a rule) in `*result`.
    virtual bool call(Value *result, const CallContext &context) = 0;
};

}  // namespace ryhzx

#endif
