// Command-line bundle overrides (gaxi::LoaderBuilderUtil::parseOverrides)
// on fuzzed texts, one per line.  Every text parses (a text without "="
// names a bundle, any text with "=" matches the redirect pattern), no
// override ever asks for the downloader, a single text without "=" gives
// "searching" over that very path, and the result survives the datum form:
// written with toDatum and read back it is equal to itself.  Printing must
// not crash in either layout.

#include <gaxi_loaderbuilderutil.h>
#include <gaxt_loaderconfiguration.h>

#include <fuzz_input.h>

#include <kemd_datum.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_loader_overrides {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view   input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> texts;
    std::size_t              begin = 0;
    while (texts.size() < 16) {
        const std::size_t end = input.find('\n', begin);
        texts.emplace_back(input.substr(begin, end - begin));
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }

    gaxt::LoaderConfiguration config;
    FUZZ_CHECK(0 == gaxi::LoaderBuilderUtil::parseOverrides(&config, texts));
    FUZZ_CHECK(!gaxi::LoaderBuilderUtil::requiresDownloader(config));
    if (texts.size() == 1 && texts[0].find('=') == std::string::npos) {
        FUZZ_CHECK(config.selectionId()
                   == gaxt::LoaderConfiguration::e_SELECTION_ID_SEARCHING);
        FUZZ_CHECK(std::string_view(config.searching().disk().path())
                   == texts[0]);
    }

    kemd::Datum datum = kemd::Datum::createNull();
    FUZZ_CHECK(0 == config.toDatum(&datum, nullptr));
    gaxt::LoaderConfiguration back;
    kemd::DatumError          error;
    FUZZ_CHECK(0 == back.fromDatum(&error, nullptr, datum));
    FUZZ_CHECK(back == config);
    kemd::Datum::destroy(datum, nullptr);

    std::ostringstream printed;
    config.print(printed, 1, 2);
    config.print(printed, 0, -1);
    return 0;
}

}  // namespace fuzz_loader_overrides
