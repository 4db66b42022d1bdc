#include <moxsc_connectoptions.h>
