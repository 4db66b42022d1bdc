#include <zuku_datumutil.h>

// Header-only: the tests of the two type codes live in zukt_scriptvalue.
