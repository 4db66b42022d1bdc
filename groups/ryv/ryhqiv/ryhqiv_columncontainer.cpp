/*
 * Keeps the interface's destructor out of line, anchoring its vtable here.
 */
#include <ryhqiv_columncontainer.h>

namespace ryhqiv {

ColumnContainer::~ColumnContainer() = default;

}  // namespace ryhqiv
