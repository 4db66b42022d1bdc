#include <wincom_variant.h>

#include <cstring>

void VariantInit(VARIANT *pvarg)
{
    std::memset(static_cast<void *>(pvarg), 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}
