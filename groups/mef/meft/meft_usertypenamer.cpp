#include <meft_usertypenamer.h>

// A type only; nothing to define.
