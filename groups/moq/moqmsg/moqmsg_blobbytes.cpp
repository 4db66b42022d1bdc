#include <moqmsg_blobbytes.h>
