#include <winbase_dwmtypes.h>

// The component is declarations only; this file keeps it a component.
