// The property store's key reader and its values' PROPVARIANT round trip,
// which take what scripts give.  Any key datum is read or refused with a
// conversion error, never more: a key is read exactly when its fmtid is a
// string and its pid an int, the pid is kept and the fmtid is the
// identifier its text names (zero for a text that names none).  A value
// written to a PROPVARIANT and read back is the same boolean, double
// (NaN as NaN) or string, and null for every other kind (integers are
// written as VT_I4, which is not read).
//
// Input: a byte choosing the fmtid's kind, its content, a byte choosing
// the pid's kind, its content, then the value's kind and content.

#include <fuzz_input.h>

#include <vusa_propstore.h>

#include <vusm_win32conversion.h>

#include <zukt_conversionexception.h>
#include <zuku_reader.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <wincom_guidstring.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace fuzz_vusa_propertystore_key {
namespace {

// A datum of a kind the input chooses, made in `allocator`.
kemd::Datum takeDatum(FuzzInput *in, kyrma::Allocator *allocator)
{
    switch (in->takeInRange(0, 7)) {
      case 0:
        return kemd::Datum::createInteger(in->takeIntegral<int>());
      case 1:
        return kemd::Datum::createDouble(in->takeDouble());
      case 2:
        return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), allocator);
      case 3:
        return kemd::Datum::createBoolean(in->takeBool());
      case 4:
        return kemd::Datum::createNull();
      case 5: {
        // A GUID text most of the time, so that the parse is reached.
        std::string text = in->takeUntil('\n');
        return kemd::Datum::copyString(text, allocator);
      }
      default: {
        const std::string text = in->takeBytes(in->takeInRange(0, 40));
        return kemd::Datum::copyString(text, allocator);
      }
    }
}

bool isInt(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        return true;
      case kemd::Datum::e_INTEGER64:
        return value.theInteger64() >= std::numeric_limits<int>::min()
               && value.theInteger64() <= std::numeric_limits<int>::max();
      case kemd::Datum::e_DOUBLE: {
        const double d = value.theDouble();
        return d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()
               && std::trunc(d) == d;
      }
      default:
        return false;
    }
}

int intOf(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        return value.theInteger();
      case kemd::Datum::e_INTEGER64:
        return static_cast<int>(value.theInteger64());
      default:
        return static_cast<int>(value.theDouble());
    }
}

void checkKey(FuzzInput *in, kyrma::Allocator *arena)
{
    const kemd::Datum     fmtid = takeDatum(in, arena);
    const kemd::Datum     pid   = takeDatum(in, arena);
    kemd::DatumMapBuilder builder(2, arena);
    builder.pushBack("fmtid", fmtid);
    builder.pushBack("pid", pid);
    const kemd::Datum key = builder.commit();

    const bool  readable = fmtid.type() == kemd::Datum::e_STRING && isInt(pid);
    PROPERTYKEY read     = {};
    try {
        vusa::PropertyStore::readKey(&read, zuku::Reader(arena, key));
    }
    catch (const zukt::ConversionException &) {
        FUZZ_CHECK(!readable);
        return;
    }
    FUZZ_CHECK(readable);
    FUZZ_CHECK(read.pid == static_cast<DWORD>(intOf(pid)));
    std::u16string text;
    kemb::CharConvertUtf16::utf8ToUtf16(&text, fmtid.theString());
    GUID expected = {};
    if (CLSIDFromString(reinterpret_cast<LPCOLESTR>(text.c_str()), &expected) != S_OK) {
        expected = GUID{};
    }
    FUZZ_CHECK(IsEqualGUID(expected, read.fmtid));
}

void checkValue(FuzzInput *in, kyrma::Allocator *arena)
{
    const kemd::Datum value = takeDatum(in, arena);
    PROPVARIANT       native;
    PropVariantInit(&native);
    vusm::Win32Conversion::readPropVariant(&native, value);
    kemd::ManagedDatum back;
    vusm::Win32Conversion::writePropVariant(&back, native);
    FUZZ_CHECK(PropVariantClear(&native) == S_OK);
    const kemd::Datum &b = back.datum();
    switch (value.type()) {
      case kemd::Datum::e_BOOLEAN:
        FUZZ_CHECK(b.type() == kemd::Datum::e_BOOLEAN && b.theBoolean() == value.theBoolean());
        break;
      case kemd::Datum::e_DOUBLE:
        FUZZ_CHECK(b.type() == kemd::Datum::e_DOUBLE);
        FUZZ_CHECK(std::isnan(value.theDouble()) ? std::isnan(b.theDouble())
                                                 : b.theDouble() == value.theDouble());
        break;
      case kemd::Datum::e_STRING: {
        std::u16string wide;
        const bool     valid = kemb::CharConvertUtf16::utf8ToUtf16(&wide, value.theString()) == 0
                           && wide.find(u'\0') == std::u16string::npos;
        if (valid) {
            FUZZ_CHECK(b.type() == kemd::Datum::e_STRING && b.theString() == value.theString());
        }
        break;
      }
      default:
        FUZZ_CHECK(b.type() == kemd::Datum::e_NIL);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput                             in(data, size);
    kemma::LocalSequentialAllocator<4096> arena;
    checkKey(&in, &arena);
    checkValue(&in, &arena);
    return 0;
}

}  // namespace fuzz_vusa_propertystore_key
