#include <windbghelp_dbghelp.h>

#include <cstddef>

// The records cross into the library by pointer: their layout is this
// build's, checked here where a change would show first.
static_assert(sizeof(SYMBOL_INFO) == 88, "SYMBOL_INFO layout");
static_assert(offsetof(SYMBOL_INFO, Name) == 84, "SYMBOL_INFO name offset");
static_assert(sizeof(IMAGEHLP_LINE64) == 40, "IMAGEHLP_LINE64 layout");
