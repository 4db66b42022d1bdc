#ifndef INCLUDED_RYWQIV_VARIABLE
#define INCLUDED_RYWQIV_VARIABLE

// The base of everything a name in a worksheet namespace can stand for, and
// the variables that keep time.
//
// `Variable` has one virtual operation, its destructor: what a variable can
// do is told by the further protocols its object implements (a computed
// value, a constant, an array source, a function variable ...), which
// consumers find by a dynamic type test.  `ComputableVariable` adds
// `compute`, which the data-layer environment calls once per compute pass
// on the variables that follow the clock (the countdowns).
//
// Thread safety: one thread (the script thread).
//
//   rywqiv::Variable *variable = registry.lookupVariable(id, {}, "x");
//   if (auto *constant = dynamic_cast<ryhqiv::Constant *>(variable)) { ... }

namespace rywqiv {

class Variable {
  public:
    virtual ~Variable();
};

class ComputableVariable : public Variable {
  public:
    // Brings the variable up to the current time, telling its listeners
    // what changed.
    virtual void compute() = 0;
};

}  // namespace rywqiv

#endif
