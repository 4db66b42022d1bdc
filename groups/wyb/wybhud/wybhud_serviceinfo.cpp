#include <wybhud_serviceinfo.h>
