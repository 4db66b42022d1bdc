#include <tujg_basicrecordtemplatecell.h>
