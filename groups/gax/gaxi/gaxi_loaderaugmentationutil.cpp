#include <gaxi_loaderaugmentationutil.h>

#include <gaxi_loaderbuilderutil.h>
#include <gaxt_loaderconfiguration.h>
#include <gaxi_loaderconfigurationutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <utility>

KIVL_LOG_SET_CATEGORY("GAXI.LOADERAUGMENTATIONUTIL");

namespace gaxi {

int LoaderAugmentationUtil::applyOverrides(
                               StartOptions                        *startOptions,
                               const std::vector<std::string_view> &overrides)
{
    gaxt::LoaderConfiguration merged;
    if (LoaderBuilderUtil::parseOverrides(&merged, overrides) != 0) {
        KIVL_LOG_ERROR << "Failed to parse bundle overrides";
        return -1;
    }

    const auto earlier = startOptions->find(std::string_view(
                                                       "loaderAugmentation"));
    if (earlier != startOptions->end()
        && earlier->second.datum().type() != kemd::Datum::e_NIL) {
        gaxt::LoaderConfiguration augmentation;
        std::string         message;
        if (const int rc = LoaderConfigurationUtil::readConfiguration(
                              &augmentation, &message, nullptr,
                              earlier->second.datum())) {
            KIVL_LOG_ERROR << "Unable to parse loaderAugmentation: "
                           << message;
            return rc * 10 - 2;
        }
        if (overrides.size() == 1) {
            // A single override was parsed into the value itself.
            gaxt::LoaderConfiguration single(merged);
            auto &loaders = merged.makeSequential().loaders();
            loaders.emplace_back(std::move(single));
            loaders.emplace_back(std::move(augmentation));
        }
        else {
            merged.sequential().loaders().emplace_back(
                                                     std::move(augmentation));
        }
    }

    kemd::ManagedDatum converted;
    kemd::Datum        datum = kemd::Datum::createNull();
    if (const int rc = merged.toDatum(&datum, converted.allocator())) {
        KIVL_LOG_ERROR << "Unable to convert the loader augmentation";
        return rc * 10 - 3;
    }
    converted.adopt(datum);
    (*startOptions)[std::pmr::string("loaderAugmentation")] =
                                                        std::move(converted);
    return 0;
}

int LoaderAugmentationUtil::merge(
                           StartOptions                              *startOptions,
                           const std::pmr::vector<std::pmr::string> &overrides)
{
    std::vector<std::string_view> views(overrides.begin(), overrides.end());
    return applyOverrides(startOptions, views);
}

}  // namespace gaxi
