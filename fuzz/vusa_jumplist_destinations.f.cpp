// Script arrays of destinations through the jump list's converter, as
// `appendCategory` and `addUserTasks` take them.  The input chooses the
// argument (an array or something else) and each element: a destination
// whose "link" holds printable texts, an object without "link", a falsy
// "link", a number, or a link with a mistyped field.  The conversion must
// succeed exactly when every element is a destination, giving one shell
// link each; otherwise it stops at the first bad element with "Invalid
// datum provided" (code 1) for a missing or falsy link, some error for the
// others, or the "array" type error for an argument that is not an array.
// No shell link outlives the vector.

#include <vusa_jumplist.h>

#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kyrma_sequentialallocator.h>

#include <wincom_shelllink.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_vusa_jumplist_destinations {

namespace {

const char *const k_KEYS[] = {"title",       "path",       "arguments",       "iconPath",
                              "iconIndex",   "description", "workingDirectory"};

enum Kind { e_GOOD, e_NO_LINK, e_FALSY_LINK, e_NUMBER, e_MISTYPED, e_KINDS };

// A short printable text from the input.
std::string printable(FuzzInput *in)
{
    std::string text;
    const int   length = in->takeInRange(0, 12);
    for (int i = 0; i < length; ++i) {
        text.push_back(char(' ' + in->takeByte() % 95));
    }
    return text;
}

kemd::Datum goodLink(FuzzInput *in, kyrma::Allocator *arena)
{
    const int             fields = in->takeInRange(0, 7);
    kemd::DatumMapBuilder link(fields, arena);
    for (int i = 0; i < fields; ++i) {
        const char *key = k_KEYS[in->takeInRange(0, 6)];
        if (std::string(key) == "iconIndex") {
            link.pushBack(key, kemd::Datum::createInteger(in->takeInRange(0, 100)));
        }
        else {
            link.pushBack(key, kemd::Datum::copyString(printable(in), arena));
        }
    }
    return link.commit();
}

kemd::Datum element(Kind kind, FuzzInput *in, kyrma::Allocator *arena)
{
    kemd::DatumMapBuilder outer(1, arena);
    switch (kind) {
      case e_GOOD:
        outer.pushBack("link", goodLink(in, arena));
        break;
      case e_NO_LINK:
        outer.pushBack("other", kemd::Datum::createInteger(1));
        break;
      case e_FALSY_LINK:
        outer.pushBack("link", in->takeBool() ? kemd::Datum::createNull()
                                              : kemd::Datum::createInteger(0));
        break;
      case e_NUMBER:
        return kemd::Datum::createInteger(in->takeInRange(-5, 5));
      default: {
        kemd::DatumMapBuilder link(1, arena);
        link.pushBack("path", kemd::Datum::createInteger(in->takeInRange(1, 9)));
        outer.pushBack("link", link.commit());
      }
    }
    return outer.commit();
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    typedef vusa::JumpList::DestinationList               List;
    typedef zuku::ArgumentConverter<List>                 Converter;
    FuzzInput                  in(data, size);
    kyrma::SequentialAllocator arena;
    const long                 links = wincom::ShellLinkTestHook::liveLinks();

    const bool        isArray = in.takeByte() % 8 != 0;
    std::vector<Kind> kinds;
    kemd::Datum       argument = kemd::Datum::createInteger(7);
    if (isArray) {
        const int               count = in.takeInRange(0, 16);
        kemd::DatumArrayBuilder builder(0, &arena);
        for (int i = 0; i < count; ++i) {
            const Kind kind = in.takeByte() % 4 != 0 ? e_GOOD : Kind(in.takeInRange(1, e_KINDS - 1));
            kinds.push_back(kind);
            const kemd::Datum value = element(kind, &in, &arena);
            builder.append(&value, 1);
        }
        argument = builder.commit();
    }

    std::size_t firstBad = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != e_GOOD) {
            firstBad = i;
            break;
        }
    }
    alignas(List) unsigned char storage[sizeof(List)];
    try {
        List *list = Converter::convert(storage, 1, &argument, &arena);
        FUZZ_CHECK(isArray && firstBad == kinds.size());
        FUZZ_CHECK(list->size() == kinds.size());
        for (const auto &destination : *list) {
            const auto *link = std::get_if<vusu::JumpListUtil::SharedShellLink>(&destination);
            FUZZ_CHECK(link && *link);
        }
        std::destroy_at(list);
    }
    catch (const zukt::ConversionException &exception) {
        const std::string message(exception.message());
        if (!isArray) {
            FUZZ_CHECK(message.find("expected 'array'") != std::string::npos);
        }
        else {
            FUZZ_CHECK(firstBad < kinds.size());
            if (kinds[firstBad] == e_NO_LINK || kinds[firstBad] == e_FALSY_LINK) {
                FUZZ_CHECK(exception.code() == 1 && message == "Invalid datum provided");
            }
            else {
                FUZZ_CHECK(!message.empty());
            }
        }
    }
    FUZZ_CHECK(wincom::ShellLinkTestHook::liveLinks() == links);
    return 0;
}

}  // namespace fuzz_vusa_jumplist_destinations
