#include <tukt_span.h>
