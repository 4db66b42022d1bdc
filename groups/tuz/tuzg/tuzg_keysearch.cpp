#include <tuzg_keysearch.h>
