// VARIANTs and SAFEARRAYs that a native algorithm may hand the data layer,
// with random tags, values and bounds: `pvud::VariantUtil::toDatum` and the
// recording of a VARIANT never fail on them, an unconverted VARIANT leaves
// the datum alone, and what converts comes back the same through
// `fromDatum`.  Also the automation-date round trip: every datetime at
// millisecond precision survives datetimeToOleDate and oleDateToDatetime.

#include <fuzz_input.h>

#include <pvud_instrumentorargumentsutil.h>
#include <pvud_variantutil.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_testsession.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemt_datetime.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_pvud_variant {
namespace {

// What a built VARIANT points at, freed after the run.
struct Storage {
    std::vector<std::string>  narrow;   // VT_BYREF | VT_LPSTR targets
    std::vector<std::int64_t> numbers;  // other by-reference targets
    std::vector<VARIANT>      targets;  // VT_BYREF | VT_VARIANT targets

    Storage()
    {
        narrow.reserve(64);
        numbers.reserve(64);
        targets.reserve(64);
    }
    ~Storage()
    {
        for (VARIANT &v : targets) {
            VariantClear(&v);
        }
    }
};

const VARTYPE k_BASES[] = {VT_EMPTY, VT_NULL, VT_I2,   VT_I4,   VT_R4,   VT_R8,  VT_CY,
                           VT_DATE,  VT_BSTR, VT_ERROR, VT_BOOL, VT_I1,  VT_UI1, VT_UI2,
                           VT_UI4,   VT_I8,   VT_UI8,  VT_INT,  VT_UINT, VT_UNKNOWN,
                           VT_DISPATCH};

// A VARIANT taken from the input; nested arrays and references end at
// `depth` 0.
VARIANT build(FuzzInput *in, Storage *storage, int depth)
{
    VARIANT v;
    VariantInit(&v);
    const int shape = in->takeInRange(0, 9);
    if (shape <= 4 || depth == 0) {
        // A plain value: a declared type with random bits, or any tag
        // without a pointer behind it.
        v.vt    = shape == 4 ? VARTYPE(in->takeIntegral<std::uint16_t>() & ~(VT_ARRAY | VT_BYREF))
                             : k_BASES[in->takeInRange(0, int(sizeof k_BASES / sizeof *k_BASES) - 1)];
        v.llVal = in->takeIntegral<std::int64_t>();
        if (v.vt == VT_BSTR) {
            const std::string bytes = in->takeBytes(in->takeInRange(0, 16) * 2);
            v.bstrVal = SysAllocStringLen(reinterpret_cast<const WCHAR *>(bytes.data()),
                                          UINT(bytes.size() / 2));
        }
        else if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) {
            v.punkVal = nullptr;  // no object to release
        }
        else if (v.vt == VT_DATE && in->takeBool()) {
            v.date = in->takeDouble();  // any bits, NaN and infinities too
        }
        return v;
    }
    if (shape <= 6) {
        // An array of VARIANTs (sometimes of strings), any lower bound.
        const bool    strings = shape == 6;
        const LONG    lower   = in->takeIntegral<std::int32_t>() >> in->takeInRange(0, 31);
        const ULONG   count   = ULONG(in->takeInRange(0, 6));
        v.vt     = VARTYPE(VT_ARRAY | (strings ? VT_BSTR : VT_VARIANT));
        v.parray = SafeArrayCreateVector(strings ? VT_BSTR : VT_VARIANT, lower, count);
        if (!v.parray) {
            VariantInit(&v);
            return v;
        }
        for (ULONG i = 0; i < count; ++i) {
            if (strings) {
                const std::string text = in->takeBytes(in->takeInRange(0, 8));
                static_cast<BSTR *>(v.parray->pvData)[i] =
                    SysAllocStringLen(reinterpret_cast<const WCHAR *>(text.data()),
                                      UINT(text.size() / 2));
            }
            else {
                static_cast<VARIANT *>(v.parray->pvData)[i] = build(in, storage, depth - 1);
            }
        }
        return v;
    }
    // A reference: to a narrow string, a VARIANT, a number, or nothing.
    const int target = in->takeInRange(0, 3);
    if (target == 0 && storage->narrow.size() < storage->narrow.capacity()) {
        storage->narrow.push_back(in->takeUntil('\0'));
        v.vt    = VT_BYREF | VT_LPSTR;
        v.pcVal = storage->narrow.back().data();
    }
    else if (target == 1 && storage->targets.size() < storage->targets.capacity()) {
        storage->targets.push_back(build(in, storage, depth - 1));
        v.vt      = VT_BYREF | VT_VARIANT;
        v.pvarVal = &storage->targets.back();
    }
    else if (target == 2 && storage->numbers.size() < storage->numbers.capacity()) {
        storage->numbers.push_back(in->takeIntegral<std::int64_t>());
        VARTYPE base = k_BASES[in->takeInRange(2, 7)];  // numbers and dates only
        v.vt         = VARTYPE(VT_BYREF | base);
        v.byref      = &storage->numbers.back();
    }
    else {
        v.vt    = VARTYPE(VT_BYREF | k_BASES[in->takeInRange(0, 6)]);
        v.byref = nullptr;
    }
    return v;
}

// The types whose datum comes back the same through a VARIANT.
bool roundTrips(const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_STRING:
      case kemd::Datum::e_BOOLEAN:
      case kemd::Datum::e_NIL:
        return true;
      case kemd::Datum::e_DOUBLE:
        return !std::isnan(datum.theDouble());
      case kemd::Datum::e_DATETIME:
        return datum.theDatetime() != kemt::Datetime();
      default:
        return false;
    }
}

void checkVariant(FuzzInput *in)
{
    Storage storage;
    VARIANT value = build(in, &storage, 3);

    kemd::ManagedDatum datum;
    datum.adopt(kemd::Datum::createInteger(-12345));
    const int rc = pvud::VariantUtil::toDatum(&datum, &value);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) {
        FUZZ_CHECK(datum.datum().type() == kemd::Datum::e_INTEGER
                   && datum.datum().theInteger() == -12345);
    }
    else if (roundTrips(datum.datum()) && value.vt != (VT_BYREF | VT_LPSTR)) {
        // (A narrow string is taken byte for byte, so it need not be
        // UTF-8: its VARIANT form has '?' for each bad sequence.)
        VARIANT again;
        VariantInit(&again);
        FUZZ_CHECK(pvud::VariantUtil::fromDatum(&again, datum.datum()) == 0);
        kemd::ManagedDatum back;
        FUZZ_CHECK(pvud::VariantUtil::toDatum(&back, &again) == 0);
        FUZZ_CHECK(back.datum() == datum.datum());
        VariantClear(&again);
    }

    tucp::TestSession session;
    {
        tukp::InstrumentorArguments arguments(&session);
        pvud::InstrumentorArgumentsUtil::writeVariant(&arguments, "value", &value);
    }
    VariantClear(&value);
}

void checkOleDate(FuzzInput *in)
{
    // Every day from 0100-01-01 (the automation range) to 9999-12-31.
    const int          serial = in->takeInRange(36160, 3652059);
    const std::int64_t ms     = in->takeInRange(0, 86399999);
    const kemt::Datetime when = kemt::Datetime::fromSerialAndMicroseconds(serial, ms * 1000);
    VARIANT date;
    VariantInit(&date);
    date.vt   = VT_DATE;
    date.date = pvud::VariantUtil::datetimeToOleDate(when);
    FUZZ_CHECK(pvud::VariantUtil::oleDateToDatetime(&date) == when);
}

}  // close unnamed namespace
}  // namespace fuzz_pvud_variant

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    if (in.takeBool()) {
        fuzz_pvud_variant::checkOleDate(&in);
    }
    else {
        fuzz_pvud_variant::checkVariant(&in);
    }
    return 0;
}
