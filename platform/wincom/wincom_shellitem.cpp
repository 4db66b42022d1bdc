#include <wincom_shellitem.h>
