#include <kemma_factory.h>
