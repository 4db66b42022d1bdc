#include <ryhzx_sharedpoolallocator.h>

// The allocator is a template: everything is in the header.
