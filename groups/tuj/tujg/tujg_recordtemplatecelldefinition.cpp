#include <tujg_recordtemplatecelldefinition.h>
