#include <corvane_messageutil.h>

// A forwarding name only: this file proves that the header stands alone.
