#include <kemcc_objectpoolfunctors.h>
