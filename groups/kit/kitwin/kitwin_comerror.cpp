#include <kitwin_comerror.h>

#include <cstdio>

namespace kitwin {

const char *ComError::what() const noexcept
{
    std::snprintf(d_text, sizeof d_text, "COM error 0x%08X", unsigned(d_result));
    return d_text;
}

}  // namespace kitwin
