#include <kofber_codectype.h>

// The protocol is templates only; this unit checks that the header stands
// on its own.
