/*
 * Turns a script's options object into the native values a file or folder dialog needs. Most keys
 * are read leniently: a value of the wrong type simply leaves the default. The filter list is
 * strict and throws on an element that is not a string. Since it is read last, the other fields
 * are already set by then.
 */
#include <vusa_dialogoptions.h>

#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <kemb_charconvertutf16.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <string_view>

namespace vusa {
namespace {

// There is no truthiness here: 1 or "true" reads as false, just like a missing key.
bool readFlag(const zuku::Reader &options, std::string_view key)
{
    const zuku::Reader value = options.property(key);
    return value.type() == zuku::Reader::e_BOOL && value.asBool();
}

// A value that is not a string leaves `*text` as it was, so the empty default holds only for
// options not read into before.
void readText(std::pmr::u16string *text, const zuku::Reader &options, std::string_view key)
{
    const zuku::Reader value = options.property(key);
    if (value.type() == zuku::Reader::e_STRING) {
        kemb::CharConvertUtf16::utf8ToUtf16(text, value.asString());
    }
}

// The owner window: the value read as a 64-bit integer; a value that is
// not one leaves the dialog without owner.
HWND readOwner(const zuku::Reader &options)
{
    try {
        const std::int64_t handle = options.property("ownerHwnd").toInt64();
        // The integer passes through `intptr_t` to get the width of a pointer before it becomes a
        // handle.
        return reinterpret_cast<HWND>(static_cast<std::intptr_t>(handle));
    }
    catch (const zukt::ConversionException &) {
        return nullptr;
    }
}

}  // close unnamed namespace

DialogOptions::DialogOptions(kyrma::Allocator *basicAllocator)
: d_title(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_path(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_filters(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void DialogOptions::read(const zuku::Reader &options)
{
    d_selectFiles = readFlag(options, "selectFiles");
    readText(&d_title, options, "title");
    readText(&d_path, options, "path");
    d_multiSelect = readFlag(options, "multiSelect");
    d_saveDialog  = readFlag(options, "saveDialog");
    d_owner       = readOwner(options);

    const zuku::Reader filters = options.property("filters");
    if (filters.type() != zuku::Reader::e_ARRAY) {
        return;
    }
    std::pmr::u16string wide(d_filters.get_allocator());
    const int           count = filters.length();
    for (int i = 0; i < count; ++i) {
        const zuku::Reader filter = filters.element(i);
        if (filter.type() != zuku::Reader::e_STRING) {
            filter.throwExpected("string");
        }
        kemb::CharConvertUtf16::utf8ToUtf16(&wide, filter.asString());
        // Filters are appended, so `read` expects `d_filters` to be empty at the start.
        d_filters += wide;
        d_filters += u'\0';
    }
    // The filters "Text" and "*.txt" give 4 + 1 + 5 + 1 units plus this one, 12 in all. An empty
    // array adds nothing, so it looks the same as no filters.
    if (count > 0) {
        d_filters += u'\0';  // the end of the list
    }
}

}  // namespace vusa
