// The formula parse adapter on any text: it never fails the call, and the
// result is always a map with "data" (a node map with a "typeID") and
// "position", whether the text parses or not.

#include <mejxa_tarnexadapter.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_tarnex_parse {
namespace {

const kemd::Datum *entry(const kemd::Datum &map, std::string_view key)
{
    return map.type() == kemd::Datum::e_MAP ? map.theMap().find(key) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The parser reads up to the first NUL, as a script string would reach it.
    std::string_view text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    mejxa::TarnexAdapter adapter(nullptr);
    kemd::ManagedDatum   result;
    const kemd::Datum   &tree = adapter.parse(&result, text);
    FUZZ_CHECK(&tree == &result.datum());
    const kemd::Datum *root = entry(tree, "data");
    FUZZ_CHECK(root != nullptr);
    FUZZ_CHECK(entry(tree, "position") != nullptr);
    FUZZ_CHECK(entry(*root, "typeID") != nullptr);
    return 0;
}

}  // namespace fuzz_tarnex_parse
