#include <kemma_deleter.h>
