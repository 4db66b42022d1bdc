#include <tuzr_recordexpressionrecord.h>
