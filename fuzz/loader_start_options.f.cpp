// A script application's start options completing its bundle-loader
// configuration: the first line is the start options as JSON, the other
// lines command-line bundle overrides.  The overrides are merged into the
// options (gaxi::LoaderAugmentationUtil::applyOverrides), then the options
// complete a configuration (gaxi::LoaderConfigurationUtil::configure).
// Nothing may crash, hang or leak; a failed merge leaves the options as
// they were; a stored augmentation reads back; configure returns one of
// its four codes, and what it built survives the datum form.  The options'
// "configurationPath" is dropped so that no file is read.

#include <gaxi_loaderaugmentationutil.h>
#include <gaxt_loaderconfiguration.h>
#include <gaxi_loaderconfigurationutil.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapconvertutil.h>
#include <kemd_manageddatum.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_loader_start_options {

namespace {

typedef gaxi::LoaderAugmentationUtil::StartOptions StartOptions;

std::string json(const StartOptions &options)
{
    kemd::ManagedDatum datum;
    kemd::DatumMapConvertUtil::fromManagedMap(&datum, options);
    std::string text;
    kemd::DatumJsonUtil::encodeToString(&text, datum.datum());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t            end = input.find('\n');
    kemd::ManagedDatum     parsed;
    if (kemd::DatumJsonUtil::decodeFromString(&parsed, input.substr(0, end))
            != 0
        || parsed.datum().type() != kemd::Datum::e_MAP) {
        return 0;
    }
    std::vector<std::string_view> overrides;
    while (end != std::string_view::npos && overrides.size() < 8) {
        const std::size_t begin = end + 1;
        end = input.find('\n', begin);
        overrides.push_back(input.substr(begin, end - begin));
    }

    StartOptions options;
    kemd::DatumMapConvertUtil::toManagedMap(&options, parsed.datum());
    const auto path = options.find(std::string_view("configurationPath"));
    if (path != options.end()) {
        options.erase(path);
    }
    const std::string before = json(options);
    // As the option parser does: only when "-b" was given.
    const int rc = overrides.empty()
                       ? 0
                       : gaxi::LoaderAugmentationUtil::applyOverrides(
                                                        &options, overrides);
    if (rc != 0) {
        FUZZ_CHECK(rc < 0);
        FUZZ_CHECK(json(options) == before);
    }
    else if (!overrides.empty()) {
        const auto it = options.find(std::string_view("loaderAugmentation"));
        FUZZ_CHECK(it != options.end());
        gaxt::LoaderConfiguration merged;
        std::string               message;
        FUZZ_CHECK(0 == gaxi::LoaderConfigurationUtil::readConfiguration(
                            &merged, &message, nullptr, it->second.datum()));
    }

    kemd::ManagedDatum startOptions;
    kemd::DatumMapConvertUtil::fromManagedMap(&startOptions, options);
    gaxt::LoaderConfiguration config, defaults;
    defaults.makeDownloading();
    const int configured = gaxi::LoaderConfigurationUtil::configure(
                                         &config, defaults, startOptions.datum());
    FUZZ_CHECK(configured <= 0 && configured >= -3);
    if (configured == 0) {
        kemd::Datum datum = kemd::Datum::createNull();
        FUZZ_CHECK(0 == config.toDatum(&datum, nullptr));
        gaxt::LoaderConfiguration back;
        std::string               message;
        FUZZ_CHECK(0 == gaxi::LoaderConfigurationUtil::readConfiguration(
                            &back, &message, nullptr, datum));
        FUZZ_CHECK(back == config);
        kemd::Datum::destroy(datum, nullptr);
    }
    return 0;
}

}  // namespace fuzz_loader_start_options
