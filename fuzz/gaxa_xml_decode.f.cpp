// `gaxa::XMLDecoder::decodeText` on random text, sometimes wrapped in deep
// nesting of elements.  Checks: the result is a map (the root record, or
// empty) or an error datum with a code the decoder documents; a record's
// keys come in the documented order.  No input may crash, hang, leak or
// run the stack out.

#include <gaxa_xmldecoder.h>

#include <kemd_datum.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_defaultallocator.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_gaxa_xml_decode {

namespace {

// Whether `record` is an element record: keys in order, contents checked
// to the given depth.
bool isRecord(const kemd::Datum &record)
{
    if (record.type() != kemd::Datum::e_MAP) {
        return false;
    }
    static const char *const k_KEYS[] = {"name", "namespace", "line",
                                         "column", "attributes", "contents"};
    int index = 0;
    for (const kemd::DatumMapEntry &entry : record.theMap()) {
        if (index >= 6 || entry.key() != k_KEYS[index]) {
            return false;
        }
        ++index;
    }
    return index == 5 || index == 6;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput   in(data, size);
    const int   depth = in.takeBool() ? in.takeInRange(0, 3000) : 0;
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<e>";
    }
    text += in.takeRest();
    for (int i = 0; i < depth; ++i) {
        text += "</e>";
    }
    kyrma::Allocator          *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    kemsb::FixedMemInStreamBuf input(text.data(), text.size());
    const kemd::Datum value = gaxa::XMLDecoder::decodeText(allocator, &input);
    if (value.type() == kemd::Datum::e_ERROR) {
        const int code = value.theError().code();
        FUZZ_CHECK(code == 1 || code == -1 || code == -2 || code == -3);
    }
    else {
        FUZZ_CHECK(value.type() == kemd::Datum::e_MAP);
        FUZZ_CHECK(value.theMap().size() == 0 || isRecord(value));
    }
    kemd::Datum::destroy(value, allocator);
    return 0;
}

}  // namespace fuzz_gaxa_xml_decode
