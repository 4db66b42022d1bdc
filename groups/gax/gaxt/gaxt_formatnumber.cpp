#include <gaxt_formatnumber.h>

#include <numformat_numformat.h>

namespace gaxt {

bool formatNumberInto(char *buffer, const char *format, double value, int size)
{
    // The driver rounds the value it is given in place; the caller's copy
    // stays as it was.
    return NumFormat::formatNumber(buffer, format, &value, size);
}

}  // namespace gaxt
