#include <winuser_types.h>

// The component is declarations only; this file keeps it a component.
