#include <kuqso_socketstatus.h>
