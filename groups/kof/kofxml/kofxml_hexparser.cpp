#include <kofxml_hexparser.h>
