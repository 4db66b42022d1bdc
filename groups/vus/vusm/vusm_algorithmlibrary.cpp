#include <vusm_algorithmlibrary.h>
