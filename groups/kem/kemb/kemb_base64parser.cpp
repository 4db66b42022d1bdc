#include <kemb_base64parser.h>
