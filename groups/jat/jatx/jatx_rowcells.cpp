#include <jatx_rowcells.h>
