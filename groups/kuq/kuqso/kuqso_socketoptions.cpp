#include <kuqso_socketoptions.h>
