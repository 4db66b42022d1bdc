#include <kyrs_statictls.h>
