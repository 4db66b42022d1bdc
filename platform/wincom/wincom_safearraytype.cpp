/*
 * Carves one zeroed heap block into a descriptor followed by its data, so a single free returns
 * both.
 */
#include <wincom_safearraytype.h>

#include <cstdlib>

namespace wincom {

SAFEARRAY *SafeArrayBlock::allocate(std::size_t bytes)
{
    // Rounds the descriptor size up to a multiple of 16: 40 would become 48.
    const std::size_t header = (sizeof(SAFEARRAY) + 15) & ~std::size_t(15);
    void *block = std::calloc(1, header + bytes);
    if (!block) {
        return nullptr;
    }
    SAFEARRAY *psa = static_cast<SAFEARRAY *>(block);
    psa->pvData    = static_cast<char *>(block) + header;
    return psa;
}

void SafeArrayBlock::release(SAFEARRAY *psa)
{
    std::free(psa);
}

std::uint64_t SafeArrayBlock::totalElements(const SAFEARRAY *psa)
{
    // Stays 1 without dimensions; an empty dimension makes it 0.
    std::uint64_t total = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        total *= psa->rgsabound[d].cElements;
    }
    return total;
}

}  // close namespace wincom
