#ifndef INCLUDED_JATX_RESOLVER
#define INCLUDED_JATX_RESOLVER

// The protocol by which an evaluator binds the names of its program: for
// each variable and each (function, argument count) the program refers
// to, a resolver fills the evaluator's slot or says why it cannot.
//
// Answers: `e_RESOLVED` (0) the slot is filled; `e_NOT_FOUND` (1) the name
// is unknown; `e_ARITY_MISMATCH` (2, functions only) the name exists but
// not for this argument count; any other non-zero value: could not
// resolve.  Names arrive NUL-terminated, as written in the expression;
// resolvers of the language match them without regard to ASCII case.
//
// Thread safety: implementations say; the resolvers of the language are
// read-only once filled and may be shared.
//
//   class Columns : public jatx::Resolver { ... };
//   evaluator.bind(&columns);   // calls resolveVariable for each name

#include <jatx_functionrecord.h>

namespace jatx {

class Resolver {
  public:
    enum Result {
        e_RESOLVED       = 0,
        e_NOT_FOUND      = 1,
        e_ARITY_MISMATCH = 2
    };

    virtual ~Resolver();

    // Fills `*getter` for the variable `name`; returns a result code.
    virtual int resolveVariable(VariableGetter *getter, const char *name) = 0;

    // Fills `*handler` for the function `name` called with `count`
    // arguments; returns a result code.
    virtual int resolveFunction(FunctionHandler *handler,
                                const char      *name,
                                int              count) = 0;
};

}  // namespace jatx

#endif
