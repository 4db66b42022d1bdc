#include <kivl_context.h>
