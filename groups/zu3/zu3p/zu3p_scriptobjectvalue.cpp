/*
 * Defines the destructor out of line; derived destructors link against it.
 */
#include <zu3p_scriptobjectvalue.h>

namespace zu3p {

ScriptObjectValue::~ScriptObjectValue() = default;

}  // namespace zu3p
