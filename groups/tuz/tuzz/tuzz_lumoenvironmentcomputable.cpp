/*
 * Keeps the virtual destructors of the three interfaces out of line, so derived classes link
 * against one definition.
 */
#include <tuzz_lumoenvironmentcomputable.h>

namespace tuzz {

LumoEnvironmentErrorSink::~LumoEnvironmentErrorSink() = default;

LumoEnvironmentComputable::~LumoEnvironmentComputable() = default;

LumoEnvironmentMarker::~LumoEnvironmentMarker() = default;

}  // namespace tuzz
