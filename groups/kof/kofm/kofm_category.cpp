#include <kofm_category.h>
