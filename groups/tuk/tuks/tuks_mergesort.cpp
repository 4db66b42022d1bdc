#include <tuks_mergesort.h>
