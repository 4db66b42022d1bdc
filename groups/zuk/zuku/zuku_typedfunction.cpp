#include <zuku_typedfunction.h>
