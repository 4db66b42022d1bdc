#include <kemma_localsequentialallocator.h>
