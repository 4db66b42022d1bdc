#include <wincom_stream.h>

// Declarations only; the streams live with their users.
