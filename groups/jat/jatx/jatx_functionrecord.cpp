#include <jatx_functionrecord.h>
