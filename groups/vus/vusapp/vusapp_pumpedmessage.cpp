#include <vusapp_pumpedmessage.h>
