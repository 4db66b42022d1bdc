#include <kofjsn_escapeutil.h>
