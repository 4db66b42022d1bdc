/*
 * Defines the destructor out of line, apart from the class definition.
 */
#include <rywqiv_propertycontainer.h>

namespace rywqiv {

PropertyContainer::~PropertyContainer() = default;

}  // namespace rywqiv
