#include <moxs_persistentsessionpooloptions.h>
