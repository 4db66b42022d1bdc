#include <wybhud_contexttable.h>
