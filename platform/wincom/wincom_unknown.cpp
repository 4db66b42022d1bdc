#include <wincom_unknown.h>

// Everything of this component is inline; the file keeps the one-pair rule.
