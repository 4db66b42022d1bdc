#include <kivl_attributecontainer.h>

kivl_AttributeContainer::~kivl_AttributeContainer() = default;
