#include <kemma_buffermanager.h>
