#include <moqit_recordpool.h>
