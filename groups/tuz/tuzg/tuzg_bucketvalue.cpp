#include <tuzg_bucketvalue.h>
