#include <kivl_categoryholder.h>
