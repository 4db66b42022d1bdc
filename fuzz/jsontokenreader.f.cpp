// Fuzzes the JSON token reader and the value parsers on the tokens it
// hands out: the input is tokenized to its end (or the first error) with
// each option setting the first byte chooses, and every name and value
// goes through every value parser.

#include <kofjsn_tokenreader.h>
#include <kofjsn_valueparserutil.h>

#include <kemsb_fixedmeminstreambuf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_jsontokenreader {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned             options = data[0];
    const char                *text = reinterpret_cast<const char *>(data) + 1;
    kemsb::FixedMemInStreamBuf buffer(text, size - 1);
    kofjsn::TokenReader        reader;
    reader.setAllowBareValue(options & 1);
    reader.setAllowContainerAfterValue(options & 2);
    reader.reset(&buffer);
    while (0 == reader.advance()) {
        const char *begin;
        const char *end;
        if (0 != reader.tokenValue(&begin, &end)) {
            continue;
        }
        std::string       string;
        bool              flag;
        double            number;
        kemdfp::Decimal64 decimal;
        std::uint64_t     whole;
        std::vector<char> bytes;
        kofjsn::ValueParserUtil::getString(&string, begin, end);
        kofjsn::ValueParserUtil::getBool(&flag, begin, end);
        kofjsn::ValueParserUtil::getDouble(&number, begin, end);
        kofjsn::ValueParserUtil::getDecimal64(&decimal, begin, end);
        kofjsn::ValueParserUtil::getUint64(&whole, begin, end);
        kofjsn::ValueParserUtil::getBytes(&bytes, begin, end);
    }
    if (options & 4) {
        reader.returnUnread();
    }
    return 0;
}

}  // namespace fuzz_jsontokenreader
