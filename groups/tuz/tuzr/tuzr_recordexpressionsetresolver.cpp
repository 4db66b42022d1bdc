#include <tuzr_recordexpressionsetresolver.h>
