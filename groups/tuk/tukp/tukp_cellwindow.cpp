#include <tukp_cellwindow.h>
