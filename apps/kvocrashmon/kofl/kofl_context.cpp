#include <kvocrashmon/kofl/kofl_context.h>
