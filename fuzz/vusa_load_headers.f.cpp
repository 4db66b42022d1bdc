// The response headers a script gives a load handler's `start`
// (vusa::AsyncUrlLoadHandlerAdapter::convertHeaders): a script object
// (fields in order, some failing to read) or a MAP value, with values of
// every kind.  The outcome is checked against a model: all values strings
// and every read succeeds -> the last value of each name; otherwise a
// conversion error with a text.

#include <vusa_asyncurlloadhandleradapter.h>

#include <zukp_testscriptobject.h>
#include <zukt_conversionexception.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz_vusa_load_headers {

namespace {

// A value of a kind the input chooses; strings copied into `keep`.
kemd::Datum makeValue(FuzzInput *in, std::vector<std::string> *keep, bool *isString)
{
    *isString = false;
    switch (in->takeInRange(0, 5)) {
      case 0: return kemd::Datum::createInteger(in->takeIntegral<int>());
      case 1: return kemd::Datum::createDouble(in->takeDouble());
      case 2: return kemd::Datum::createBoolean(in->takeBool());
      case 3: return kemd::Datum::createNull();
      default: {
        keep->push_back(in->takeUntil('\n'));
        *isString = true;
        return kemd::Datum::createStringRef(keep->back().data(), int(keep->back().size()),
                                            nullptr);
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput                          in(data, size);
    std::vector<std::string>           keep;
    keep.reserve(64);
    std::map<std::string, std::string> expected;
    bool                               convertible = true;
    const int                          form        = in.takeInRange(0, 2);
    const int                          count       = in.takeInRange(0, 12);

    zukp::TestScriptObject      object;
    kemd::DatumMapBuilder       builder(count);
    std::map<std::string, bool> fieldOk;   // form 0: the final value is a string, readable
    std::map<std::string, bool> failing;   // form 0: reading the field fails
    for (int i = 0; i < count; ++i) {
        keep.push_back(in.takeUntil('='));
        const std::string &name = keep.back();
        bool               isString;
        const kemd::Datum  value = makeValue(&in, &keep, &isString);
        expected[name]           = isString ? std::string(value.theString()) : std::string();
        if (form == 0) {
            if (in.takeInRange(0, 15) == 0) {
                object.failField(name, 1, "getter threw");
                failing[name] = true;
            }
            object.putField(name, value);   // a repeated name keeps the last value
            fieldOk[name] = isString;
        }
        else {
            builder.pushBack(name, value);   // every entry is converted in turn
            convertible = convertible && isString;
        }
    }
    for (const auto &field : fieldOk) {
        convertible = convertible && field.second && !failing[field.first];
    }
    kemd::ManagedDatum map;
    map.adopt(builder.commit());
    const kemd::Datum headers = form == 0   ? zuku::DatumUtil::createScriptObject(&object)
                                : form == 1 ? map.datum()
                                            : kemd::Datum::createInteger(count);
    if (form == 2) {
        convertible = false;
    }

    vusp::UrlLoadHandler::Headers result{{"stale", "entry"}};
    try {
        vusa::AsyncUrlLoadHandlerAdapter::convertHeaders(&result, headers, nullptr);
        FUZZ_CHECK(convertible);
        FUZZ_CHECK(result == expected);
    }
    catch (const zukt::ConversionException &exception) {
        FUZZ_CHECK(!exception.message().empty());
        FUZZ_CHECK(!convertible);
    }
    return 0;
}

}  // namespace fuzz_vusa_load_headers
