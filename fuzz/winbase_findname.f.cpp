// The directory search's name conversion: random bytes as a file name
// through winbase::FindFileUtil::nameToWide into buffers of random size.
// Nothing may be written past the buffer; the result is NUL-terminated,
// holds no lone surrogate, and a name of valid UTF-8 that fits converts to
// exactly its UTF-16 form.

#include <winbase_findfile.h>

#include <fuzz_input.h>

#include <kemb_charconvertutf16.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_winbase_findname {

namespace {

bool wellFormed(const std::u16string &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) {
                return false;
            }
            ++i;
        }
        else if (unit >= 0xDC00 && unit < 0xE000) {
            return false;
        }
    }
    return true;
}

}  // close unnamed namespace

}  // namespace fuzz_winbase_findname

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_winbase_findname;
    FuzzInput          in(data, size);
    const std::size_t  capacity = std::size_t(in.takeInRange(1, 300));
    const std::string  name     = in.takeRest();
    std::vector<WCHAR> buffer(capacity + 1, WCHAR(0x5A5A));
    winbase::FindFileUtil::nameToWide(buffer.data(), capacity, name.data(), name.size());
    FUZZ_CHECK(buffer[capacity] == WCHAR(0x5A5A));  // the guard unit is untouched
    std::size_t length = 0;
    while (length < capacity && buffer[length]) {
        ++length;
    }
    FUZZ_CHECK(length < capacity);
    const std::u16string result(buffer.data(), length);
    FUZZ_CHECK(wellFormed(result));
    std::u16string wide;
    if (name.find('\0') == std::string::npos && kemb::CharConvertUtf16::utf8ToUtf16(&wide, name) == 0 &&
        wide.size() < capacity) {
        FUZZ_CHECK(result == wide);
    }
    return 0;
}
