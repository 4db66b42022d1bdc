#include <gaxi_loaderbuilderutil.h>

#include <gaxt_loaderconfiguration.h>

#include <kemb_pcre2regex.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>

KIVL_LOG_SET_CATEGORY("GAXI.LOADERBUILDERUTIL");

namespace gaxi {
namespace {

const char k_REDIRECT_PATTERN[] = "([a-z-]*)(?:-([\\d\\.]*))?=(.*)";
const char k_ARCHIVE_SUFFIX[]   = ".btar";

// The redirect pattern, compiled once for the process.
const kemb::Pcre2Regex &redirectPattern()
{
    static const kemb::Pcre2Regex *pattern = [] {
        kemb::Pcre2Regex *regex = new kemb::Pcre2Regex();
        regex->prepare(k_REDIRECT_PATTERN, 0);
        return regex;
    }();
    return *pattern;
}

// Quotes at most 256 bytes of `text` for a log record.
std::string forLog(std::string_view text)
{
    return std::string(text.substr(0, 256));
}

int parseRedirect(gaxt::LoaderConfiguration *configuration, std::string_view text)
{
    std::pmr::vector<std::string_view> groups(
                                       kyrma::DefaultAllocator::instance());
    if (redirectPattern().matchSubstrings(&groups, text.data(), text.size())
            != 0
        || groups.size() < 4) {
        KIVL_LOGF_ERROR("Bundle override does not parse: '%s'",
                        forLog(text).c_str());
        return -1;
    }
    gaxt::RedirectLoaderConfig &redirect = configuration->makeRedirect();
    redirect.redirects().emplace_back();
    gaxt::RedirectConfig &entry = redirect.redirects().back();
    entry.name().assign(groups[1].begin(), groups[1].end());
    if (!groups[2].empty()) {
        entry.version().emplace(groups[2], redirect.allocator());
    }
    LoaderBuilderUtil::setBundlePath(&entry.loader().makeDirect(), groups[3]);
    return 0;
}

template <class TEXTS>
int parseAll(gaxt::LoaderConfiguration *configuration, const TEXTS &texts)
{
    if (texts.size() == 1) {
        return LoaderBuilderUtil::parseOverride(configuration, texts.front());
    }
    std::pmr::vector<gaxt::LoaderConfiguration> &items =
                                     configuration->makeSequential().loaders();
    items.resize(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (LoaderBuilderUtil::parseOverride(&items[i], texts[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int LoaderBuilderUtil::parseOverrides(gaxt::LoaderConfiguration            *configuration,
                                      const std::vector<std::string> &texts)
{
    return parseAll(configuration, texts);
}

int LoaderBuilderUtil::parseOverrides(
                                 gaxt::LoaderConfiguration                 *configuration,
                                 const std::vector<std::string_view> &texts)
{
    return parseAll(configuration, texts);
}

int LoaderBuilderUtil::parseOverride(gaxt::LoaderConfiguration *configuration,
                                     std::string_view     text)
{
    if (text.find('=') != std::string_view::npos) {
        return parseRedirect(configuration, text);
    }
    setBundlePath(&configuration->makeSearching(), text);
    return 0;
}

void LoaderBuilderUtil::setBundlePath(gaxt::BundleConfig *bundle, std::string_view text)
{
    const std::string_view suffix(k_ARCHIVE_SUFFIX);
    const bool archive = text.size() > suffix.size()
                         && text.substr(text.size() - suffix.size()) == suffix;
    gaxt::PathConfig &path = archive ? bundle->makeArchive() : bundle->makeDisk();
    path.path().assign(text.begin(), text.end());
}

bool LoaderBuilderUtil::requiresDownloader(
                                   const gaxt::LoaderConfiguration &configuration)
{
    switch (configuration.selectionId()) {
      case gaxt::LoaderConfiguration::e_SELECTION_ID_DOWNLOADING:
        return true;
      case gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL:
        for (const gaxt::LoaderConfiguration &item :
             configuration.sequential().loaders()) {
            if (requiresDownloader(item)) {
                return true;
            }
        }
        return false;
      case gaxt::LoaderConfiguration::e_SELECTION_ID_REDIRECT:
        for (const gaxt::RedirectConfig &entry :
             configuration.redirect().redirects()) {
            if (requiresDownloader(entry.loader())) {
                return true;
            }
        }
        return false;
    }
    return false;
}

}  // namespace gaxi
