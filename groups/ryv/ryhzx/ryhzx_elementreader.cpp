#include <ryhzx_elementreader.h>
