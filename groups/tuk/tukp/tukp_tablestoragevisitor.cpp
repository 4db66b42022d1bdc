#include <tukp_tablestoragevisitor.h>
