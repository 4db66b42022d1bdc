#include <kemcc_sharedobjectpool.h>

// Everything is in the template.
