// Fuzzes the XML value parsers and printers: the input goes through every
// parser as one text, and through the escaping printer and the decimal
// printer (the first 8 bytes as a double) with and without digit limits.

#include <kofxml_encoderoptions.h>
#include <kofxml_typesformatutil.h>
#include <kofxml_typesparserutil.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_codecvalueparsers {

// No result is checked and the return codes are dropped, so a run fails only by a crash or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text   = reinterpret_cast<const char *>(data);
    // The input has no terminating NUL, so the parsers must stop at `length`.
    const int   length = int(size);
    using kofxml::TypesParserUtil;
    // Left uninitialized, and never read here, because a parser may fail without setting its
    // result.
    bool              flag;
    int               integer;
    signed char       character;
    std::int64_t      decimalInt;
    double            number;
    kemdfp::Decimal64 decimal;
    std::string       string;
    std::vector<char> bytes;
    TypesParserUtil::parseBoolean(&flag, text, length);
    TypesParserUtil::parseInt(&integer, text, length);
    TypesParserUtil::parseChar(&character, text, length);
    TypesParserUtil::parseDecimalInt(&decimalInt, text, length);
    TypesParserUtil::parseDouble(&number, text, length, false);
    TypesParserUtil::parseDouble(&number, text, length, true);
    TypesParserUtil::parseDecimal64(&decimal, text, length);
    TypesParserUtil::parseBase64(&string, text, length);
    TypesParserUtil::parseHex(&bytes, text, length);

    kofxml::EncoderOptions options;
    // Odd input sizes allow control characters and even ones do not.
    options.setAllowControlCharacters(size % 2);
    std::ostringstream out;
    kofxml::TypesFormatUtil::printEscaped(out, text, size, &options);
    // Bytes 0 to 7 form the double, and bytes 8 and 9 set the two digit limits.
    if (size >= 10) {
        double value;
        // Copied because `data` may not be aligned for a double. Any bit pattern can result, NaN
        // and infinities included.
        std::memcpy(&value, data, sizeof value);
        // A byte of 0 to 255 gives a limit of -100 to 155, so negative and zero limits occur too.
        options.setMaxDecimalTotalDigits(int(data[8]) - 100);
        options.setMaxDecimalFractionDigits(int(data[9]) - 100);
        std::ostringstream decimalOut;
        kofxml::TypesFormatUtil::printDecimalDouble(decimalOut, value,
                                                    &options);
        kofxml::TypesFormatUtil::printDecimalDouble(decimalOut, value,
                                                    nullptr);
        kofxml::TypesFormatUtil::printDouble(decimalOut, value);
    }
    return 0;
}

}  // namespace fuzz_codecvalueparsers
