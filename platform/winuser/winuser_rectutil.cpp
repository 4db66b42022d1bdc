#include <winuser_rectutil.h>

// Everything of this component is inline; the file keeps the one-pair rule.
