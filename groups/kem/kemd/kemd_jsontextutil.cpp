#include <kemd_jsontextutil.h>
