#include <tukp_rowref.h>
