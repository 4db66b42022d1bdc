#include <tukx_relationresultchange.h>
