/*
 * Converts by explicit length in both directions, so embedded nulls survive, and passes the
 * converter's result on to the caller.
 */
#include <vibu_bstrutil.h>

#include <kemb_charconvertutf16.h>
#include <kemma_localsequentialallocator.h>

#include <memory_resource>

namespace vibu {

int BstrUtil::toUtf8(std::string *result, BSTR bstr)
{
    // Handled first, so that old text in `*result` is cleared.
    if (!bstr) {
        result->clear();
        return 0;
    }
    return kemb::CharConvertUtf16::utf16ToUtf8(
                            result, std::u16string_view(bstr, SysStringLen(bstr)));
}

int BstrUtil::fromUtf8(BSTR *result, std::string_view utf8)
{
    // Short texts convert without touching the heap.
    kemma::LocalSequentialAllocator<512> scratch;
    std::pmr::u16string wide(&scratch);
    const int rc = kemb::CharConvertUtf16::utf8ToUtf16(&wide, utf8);
    *result = SysAllocStringLen(wide.data(), UINT(wide.size()));
    // A failed allocation takes precedence over the conversion's own result.
    if (!*result) {
        return -1;
    }
    return rc;
}

}  // namespace vibu
