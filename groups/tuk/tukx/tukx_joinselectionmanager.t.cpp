#include <tukx_joinselectionmanager.h>
