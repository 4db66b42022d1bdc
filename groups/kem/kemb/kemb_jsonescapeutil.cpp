#include <kemb_jsonescapeutil.h>
