#include <tukx_rowref.h>
