#ifndef INCLUDED_RYHQIV_CONSTANT
#define INCLUDED_RYHQIV_CONSTANT

// A named worksheet value that never changes: a variable holding one
// `ryhzx::Value`.  The neighbourhood makes constants as shared objects in
// its runtime's shared pools and keeps them alive while they are
// registered (`ryhqiv::Neighborhood::addConstant`).
//
// Thread safety: one thread, as the value.
//
//   ryhqiv::Constant pi(piValue);
//   if (auto *constant = dynamic_cast<ryhqiv::Constant *>(variable)) {
//       use(constant->value());
//   }

#include <rywqiv_variable.h>

#include <ryhzx_value.h>

namespace ryhqiv {

class Constant final : public rywqiv::Variable {
  public:
    // Holds a copy of `value`.
    explicit Constant(const ryhzx::Value &value) : d_value(value) {}
    Constant(const Constant &)            = delete;
    Constant &operator=(const Constant &) = delete;

    // Resets the value.
    ~Constant() override;

    const ryhzx::Value &value() const { return d_value; }

  private:
    ryhzx::Value d_value;
};

}  // namespace ryhqiv

#endif
