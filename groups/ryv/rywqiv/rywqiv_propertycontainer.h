#ifndef INCLUDED_RYWQIV_PROPERTYCONTAINER
#define INCLUDED_RYWQIV_PROPERTYCONTAINER

// A variable whose named parts are variables of their own: a formula reads
// one as `name.property`, and the formula compiler connects to the
// variable the container answers for the property.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `variable`.
//
// Thread safety: one thread (the script thread).
//
//   if (auto *c = dynamic_cast<rywqiv::PropertyContainer *>(v)) {
//       rywqiv::Variable *member = c->variable("price");
//   }

#include <rywqiv_variable.h>

#include <string_view>

namespace rywqiv {

class PropertyContainer : public Variable {
  public:
    // [0]
    ~PropertyContainer() override;

    // [1] The variable of `property`, or null when there is none.
    virtual Variable *variable(std::string_view property) = 0;
};

}  // namespace rywqiv

#endif
