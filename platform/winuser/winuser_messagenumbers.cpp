#include <winuser_messagenumbers.h>
