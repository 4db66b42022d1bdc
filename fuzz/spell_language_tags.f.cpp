// Language tags as scripts give them ("setSpellcheckLanguages"), one per
// line, through the web toolkit's mapping to language ids, held against an
// independent reading of the table.

#include <vusm_webtoolkit.h>

#include <fuzz_input.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_spell_language_tags {

namespace {

int referenceId(const std::string &tag)
{
    static const char *const k_TAGS[] = {"en-us", "en-gb", "fr-fr", "de-de", "es-es",
                                         "it-it", "pt-pt", "pt-br", "ru-ru"};
    static const int k_IDS[] = {1033, 2057, 1036, 1031, 1034, 1040, 2070, 1046, 1049};
    if (tag.size() != 5) {
        return 0;
    }
    std::string lower;
    for (char c : tag) {
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    }
    for (int i = 0; i < 9; ++i) {
        if (lower == k_TAGS[i]) {
            return k_IDS[i];
        }
    }
    return 0;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> tags(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            tags.emplace_back();
        }
        else {
            tags.back() += char(data[i]);
        }
    }
    std::vector<int> expected;
    for (const std::string &tag : tags) {
        if (const int id = referenceId(tag)) {
            expected.push_back(id);
        }
    }
    expected.insert(expected.end(), {65535, 65534, 65533});
    FUZZ_CHECK(vusm::WebToolkit::languageIds(tags) == expected);
    return 0;
}

}  // namespace fuzz_spell_language_tags
