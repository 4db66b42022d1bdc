#include <kofxml_base64parser.h>
