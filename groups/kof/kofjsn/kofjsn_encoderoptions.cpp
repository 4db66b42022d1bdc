#include <kofjsn_encoderoptions.h>
