/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include <wybr_requesthandlerproperties.h>

namespace wybr {

RequestHandlerProperties::~RequestHandlerProperties() = default;

}  // namespace wybr
