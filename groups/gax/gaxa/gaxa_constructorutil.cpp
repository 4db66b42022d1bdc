#include <gaxa_constructorutil.h>

// The utility is a function template: everything it does is in the header.
