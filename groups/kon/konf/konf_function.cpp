#include <konf_function.h>

// `konf_Function` is an alias of a standard template: nothing to define.
