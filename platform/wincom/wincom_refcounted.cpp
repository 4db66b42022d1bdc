#include <wincom_refcounted.h>

// Everything of this component is a template; the file keeps the one-pair rule.
