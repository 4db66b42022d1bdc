#include <ryhzx_globalgraphplace.h>

// `GlobalGraphPlace` is a plain aggregate: nothing to define.
