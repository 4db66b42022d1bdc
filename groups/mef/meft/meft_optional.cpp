#include <meft_optional.h>
