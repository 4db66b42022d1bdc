#include <kemma_blockgrowth.h>
