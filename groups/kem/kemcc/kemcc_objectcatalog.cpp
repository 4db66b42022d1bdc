#include <kemcc_objectcatalog.h>
