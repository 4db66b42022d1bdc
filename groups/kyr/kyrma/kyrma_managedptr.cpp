#include <kyrma_managedptr.h>

// Header-only: the pointer is a template over `std::unique_ptr`.
