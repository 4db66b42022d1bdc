/*
 * Holds the visitor base's destructor, its one virtual function that is not pure.
 */
#include <tukp_tablevaluevisitor.h>

namespace tukp {

TableValueVisitor::~TableValueVisitor() = default;

}  // namespace tukp
