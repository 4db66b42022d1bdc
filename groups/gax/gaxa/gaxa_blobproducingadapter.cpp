#include <gaxa_blobproducingadapter.h>

// The base is a class template: everything it does is in the header.
