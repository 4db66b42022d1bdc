#include <kivl_scopedattribute.h>
