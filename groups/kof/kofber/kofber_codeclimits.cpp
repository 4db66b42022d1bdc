#include <kofber_codeclimits.h>
