/*
 * Lays out each string as one malloc block of a 4-byte length, the characters and a NUL, and
 * returns a pointer to the characters. Reading the length and freeing both step back over the
 * prefix, so they need a pointer to the start of such a string. SysAllocString ends in
 * SysAllocStringLen, where the size limit and the test failures apply.
 */
#include <wincom_bstr.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The length prefix, in front of the characters.
const std::size_t k_PREFIX = sizeof(std::uint32_t);

// Allocations still to fail on this thread (tests only).
thread_local int t_failAllocations = 0;
// Used up before t_failAllocations, so failures begin only once this reaches 0.
thread_local int t_allocationsBeforeFailing = 0;

}  // close unnamed namespace

BSTR SysAllocStringLen(const WCHAR *strIn, UINT ui)
{
    if (t_failAllocations > 0) {
        if (t_allocationsBeforeFailing > 0) {
            --t_allocationsBeforeFailing;
        }
        else {
            --t_failAllocations;
            return nullptr;
        }
    }
    // Worked out in 64 bits so that the product cannot wrap: 0x80000000 characters make
    // 0x100000000 bytes and are refused.
    const std::uint64_t bytes = std::uint64_t(ui) * sizeof(WCHAR);
    if (bytes > 0xFFFFFFFFu - sizeof(WCHAR)) {
        return nullptr;
    }
    char *block = static_cast<char *>(
                     std::malloc(k_PREFIX + std::size_t(bytes) + sizeof(WCHAR)));
    if (!block) {
        return nullptr;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &length, k_PREFIX);
    WCHAR *text = reinterpret_cast<WCHAR *>(block + k_PREFIX);
    if (strIn) {
        std::memcpy(text, strIn, std::size_t(bytes));
    }
    text[ui] = 0;
    return text;
}

UINT SysStringLen(BSTR pbstr)
{
    if (!pbstr) {
        return 0;
    }
    std::uint32_t length;
    std::memcpy(&length, reinterpret_cast<char *>(pbstr) - k_PREFIX, k_PREFIX);
    return length / sizeof(WCHAR);
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString) {
        std::free(reinterpret_cast<char *>(bstrString) - k_PREFIX);
    }
}

BSTR SysAllocString(const WCHAR *psz)
{
    if (!psz) {
        return nullptr;
    }
    std::size_t length = 0;
    while (psz[length]) {
        ++length;
    }
    // Keeps the cast to UINT below from cutting off a longer length.
    if (length > 0x7FFFFFFEu) {
        return nullptr;
    }
    return SysAllocStringLen(psz, UINT(length));
}

void wincom::BstrTestHook::failAllocations(int count, int after)
{
    // Negative arguments become 0, and each call replaces both counters.
    t_failAllocations          = count > 0 ? count : 0;
    t_allocationsBeforeFailing = after > 0 ? after : 0;
}
