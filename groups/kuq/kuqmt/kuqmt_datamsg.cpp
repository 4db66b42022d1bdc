#include <kuqmt_datamsg.h>
