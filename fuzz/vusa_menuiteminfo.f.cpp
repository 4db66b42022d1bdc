// The Win32 adapter's MENUITEMINFO reader: random maps of the item keys
// (and others) with random values of every kind through
// readMenuItemInfo.  Nothing may crash or leak; a read either succeeds,
// with every unsigned key given as a non-negative integer in its member
// and a string "dwTypeData" as the text the structure points to, or fails
// with an ERROR and code 1 or -1.

#include <vusa_win32menus.h>

#include <fuzz_input.h>

#include <zuku_reader.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_vusa_menuiteminfo {

namespace {

const char *const k_KEYS[] = {"fMask",      "fType",         "fState",     "wID",
                              "hSubMenu",   "hbmpChecked",   "hbmpUnchecked", "dwItemData",
                              "cch",        "hbmpItem",      "dwTypeData", "other"};

kemd::Datum value(FuzzInput *in, kyrma::Allocator *allocator)
{
    switch (in->takeInRange(0, 7)) {
      case 0: return kemd::Datum::createInteger(in->takeIntegral<std::int32_t>());
      case 1: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), allocator);
      case 2: return kemd::Datum::createDouble(in->takeDouble());
      case 3: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 16)));
        return kemd::Datum::copyString(text, allocator);
      }
      case 4: return kemd::Datum::createBoolean(in->takeBool());
      case 5: return kemd::Datum::createNull();
      default: return kemd::Datum::createInteger(in->takeInRange(0, 1000));
    }
}

UINT *unsignedMember(MENUITEMINFOW *info, int key)
{
    switch (key) {
      case 0: return &info->fMask;
      case 1: return &info->fType;
      case 2: return &info->fState;
      case 3: return &info->wID;
      case 8: return &info->cch;
      default: return nullptr;
    }
}

}  // close unnamed namespace

}  // namespace fuzz_vusa_menuiteminfo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_vusa_menuiteminfo;
    FuzzInput                             in(data, size);
    kemma::LocalSequentialAllocator<2048> arena;
    kemd::ManagedDatum                    source(&arena);
    const bool                            isMap = in.takeInRange(0, 7) != 0;
    // The last value of each key, as the map lookup finds it.
    int                     last[12];
    kemd::Datum             values[12];
    for (int &index : last) {
        index = -1;
    }
    if (isMap) {
        const int             count = in.takeInRange(0, 12);
        kemd::DatumMapBuilder builder(count, &arena);
        for (int i = 0; i < count; ++i) {
            const int key = in.takeInRange(0, 11);
            values[i]     = value(&in, &arena);
            if (last[key] < 0) {
                last[key] = i;  // the first entry of a key is the one found
            }
            builder.pushBack(k_KEYS[key], values[i]);
        }
        source.adopt(builder.commit());
    }
    else {
        source.adopt(value(&in, &arena));
    }
    const zuku::Reader  reader(&arena, source.datum());
    kemd::ManagedDatum  result(&arena);
    MENUITEMINFOW       info;
    std::pmr::u16string text(&arena);
    const int           rc = vusa::Win32Menus::readMenuItemInfo(&result, &info, &text, reader);
    FUZZ_CHECK(info.cbSize == sizeof info);
    if (rc != 0) {
        FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
        const int code = result.datum().theError().code();
        FUZZ_CHECK(code == 1 || code == -1);
        FUZZ_CHECK(isMap || code == 1);
        return 0;
    }
    FUZZ_CHECK(isMap && result.datum().type() == kemd::Datum::e_NIL);
    for (int key = 0; key < 12; ++key) {
        UINT *member = unsignedMember(&info, key);
        if (!member) {
            continue;
        }
        if (last[key] < 0) {
            FUZZ_CHECK(*member == 0);
        }
        else if (values[last[key]].type() == kemd::Datum::e_INTEGER) {
            FUZZ_CHECK(*member == UINT(values[last[key]].theInteger()));
        }
    }
    if (last[10] >= 0 && values[last[10]].type() == kemd::Datum::e_STRING) {
        std::u16string wide;
        kemb::CharConvertUtf16::utf8ToUtf16(&wide, values[last[10]].theString());
        FUZZ_CHECK(info.dwTypeData == text.data() && std::u16string(text) == wide);
    }
    else {
        FUZZ_CHECK(info.dwTypeData == nullptr);
    }
    return 0;
}
