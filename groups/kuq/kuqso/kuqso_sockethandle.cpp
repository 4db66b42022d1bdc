#include <kuqso_sockethandle.h>
