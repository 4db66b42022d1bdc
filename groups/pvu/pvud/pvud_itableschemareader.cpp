#include <pvud_itableschemareader.h>
