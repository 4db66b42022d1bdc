#include <tuzg_columnoverridemapping.h>
