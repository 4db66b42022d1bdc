/*
 * Defines the reporter's destructor, its one virtual function that is not pure.
 */
#include <gaxp_errorreporter.h>

namespace gaxp {

ErrorReporter::~ErrorReporter() = default;

}  // namespace gaxp
