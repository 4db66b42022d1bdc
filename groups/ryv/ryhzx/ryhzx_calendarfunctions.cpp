#include <ryhzx_calendarfunctions.h>
