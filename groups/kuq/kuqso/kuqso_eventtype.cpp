#include <kuqso_eventtype.h>
