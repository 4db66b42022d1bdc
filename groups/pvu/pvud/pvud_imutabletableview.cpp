#include <pvud_imutabletableview.h>
