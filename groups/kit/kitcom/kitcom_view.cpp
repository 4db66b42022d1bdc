#include <kitcom_view.h>

// Declarations only: the interfaces are implemented by the host and the toolkit.
