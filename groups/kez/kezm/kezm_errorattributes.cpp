/*
 * Formats an error description in a fixed stack buffer, then stores it with its code.
 */
#include <kezm_errorattributes.h>

#include <cstdarg>
#include <cstdio>

int kezm_ErrorAttributes::setFormatted(int code, const char *format, ...)
{
    char    buffer[k_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {
        length = 0;
    }
    // vsnprintf returns the length before cutting: 700 for a 700-character text, though buffer
    // then holds 511 and a null.
    if (length > k_MAX_DESCRIPTION) {
        length = k_MAX_DESCRIPTION;
    }
    d_description.assign(buffer, length);
    d_code = code;
    return code;
}
