#include <kuqso_lingeroptions.h>
