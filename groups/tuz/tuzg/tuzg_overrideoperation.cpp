/*
 * Gives the protocol its destructor and a `resolveColumns` that binds nothing.
 */
#include <tuzg_overrideoperation.h>

namespace tuzg {

OverrideOperation::~OverrideOperation() = default;

void OverrideOperation::resolveColumns(const tukp::Table &) {}

}  // namespace tuzg
