#include <kivl_attributecontainer.h>
