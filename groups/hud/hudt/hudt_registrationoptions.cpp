#include <hudt_registrationoptions.h>
