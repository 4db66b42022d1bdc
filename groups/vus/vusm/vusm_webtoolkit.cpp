#include <vusm_webtoolkit.h>

#include <vusm_hunspell.h>
#include <vusm_urlloader.h>
#include <vusm_urlloaderregistry.h>

#include <kithelp_toolkitlibrary.h>

#include <kitcom_entrypoints.h>
#include <kitcom_logger.h>

#include <vibm_comobject.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_severity.h>

#include <kyrma_defaultallocator.h>

#include <cctype>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.VYTLOG");

// The toolkit's log calls, as records of "VUSM.VYTLOG".
class Logger : public vibm::ComObject<kitcom::ILogger> {
  public:
    explicit Logger(std::shared_ptr<kyrma::Allocator> allocator)
    : ComObject(std::move(allocator))
    {}

    HRESULT log(const char *message, int level) override
    {
        KIVL_LOGF(WebToolkit::severityOfLevel(level), "%s", message ? message : "");
        return S_OK;
    }

    // Without a logger manager only WARN and above reach the fallback
    // output: the toolkit is told so (3).
    HRESULT getLevel(int *level) override
    {
        if (!level) {
            return E_POINTER;
        }
        kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
        *level = manager ? WebToolkit::levelOfSeverity(manager->defaultPassLevel()) : 3;
        return S_OK;
    }
};

// The logger's allocator: tagged when tagging is on.
kyrma::Allocator *loggerAllocator(kyrma::Allocator *allocator)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, "vusm::WebToolkit::Logger");
}

bool sameTag(const std::string &tag, const char *entry)
{
    if (tag.size() != 5) {
        return false;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        if (std::tolower(static_cast<unsigned char>(tag[i]))
            != std::tolower(static_cast<unsigned char>(entry[i]))) {
            return false;
        }
    }
    return true;
}

}  // close unnamed namespace

const WebToolkit::Language WebToolkit::k_LANGUAGES[9] = {
    {"en-US", 1033}, {"en-GB", 2057}, {"fr-FR", 1036}, {"de-DE", 1031}, {"es-ES", 1034},
    {"it-IT", 1040}, {"pt-PT", 2070}, {"pt-BR", 1046}, {"ru-RU", 1049},
};

WebToolkit::WebToolkit(lazp::KvoEnv            *hostEnvironment,
                       mefp::EventDispatcher   *eventDispatcher,
                       UrlLoaderRegistry       *registry,
                       kuwb::BlobBufferFactory *blobBufferFactory,
                       kyrma::Allocator        *allocator)
: WebToolkit(nullptr, hostEnvironment, eventDispatcher, registry, blobBufferFactory, allocator)
{}

WebToolkit::WebToolkit(const char              *toolkitDirectory,
                       lazp::KvoEnv            *hostEnvironment,
                       mefp::EventDispatcher   *eventDispatcher,
                       UrlLoaderRegistry       *registry,
                       kuwb::BlobBufferFactory *blobBufferFactory,
                       kyrma::Allocator        *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_blobBufferFactory_p(blobBufferFactory)
, d_library(std::make_unique<kithelp::ToolkitLibrary>(toolkitDirectory))
{
    try {
        bind(hostEnvironment, eventDispatcher, registry);
    }
    catch (...) {
        d_logger.reset();
        d_urlLoader.reset();
        d_library.reset();
        throw;
    }
}

void WebToolkit::bind(lazp::KvoEnv          *hostEnvironment,
                      mefp::EventDispatcher *eventDispatcher,
                      UrlLoaderRegistry     *registry)
{
    kitcom::ISystemManager                     *manager = d_library->manager();
    const kithelp::ToolkitLibrary::EntryPoints &entries = d_library->entryPoints();

    // The inspector's pages are toolkit resources, served by the URL loader.
    const std::string address = "http://" + registry->hosts().toolkitResource + "/inspector/";
    const std::u16string inspector(address.begin(), address.end());
    if (manager) {
        manager->setInspectorBaseURL(inspector.c_str());
    }
    else if (entries.setInspectorBaseURL) {
        entries.setInspectorBaseURL(inspector.c_str());
    }

    d_urlLoader = vibm::ComPtr<UrlLoader>(vibm::ComObjectUtil::create<UrlLoader>(
        d_allocator_p, hostEnvironment, eventDispatcher, registry, d_blobBufferFactory_p));
    if (manager) {
        manager->setAsyncUrlLoader(d_urlLoader.get());
    }
    else if (entries.setAsyncUrlLoader) {
        entries.setAsyncUrlLoader(d_urlLoader.get());
    }

    d_logger = vibm::ComPtr<kitcom::ILogger>(
        vibm::ComObjectUtil::create<Logger>(loggerAllocator(d_allocator_p)));
    if (manager) {
        manager->setLogger(d_logger.get());
    }
    else if (entries.setLogger) {
        entries.setLogger(d_logger.get());
    }
}

WebToolkit::~WebToolkit()
{
    d_spellCheckEngine.reset();
    d_logger.reset();
    d_urlLoader.reset();
    d_library.reset();
}

Hunspell *WebToolkit::spellCheckEngine()
{
    if (!d_spellCheckEngine.get()) {
        d_spellCheckEngine = vibm::ComPtr<Hunspell>(vibm::ComObjectUtil::create<Hunspell>(d_allocator_p));
        d_spellCheckEngine->setLanguages({1033, 2057, 65535, 65534, 65533});
    }
    return d_spellCheckEngine.get();
}

std::vector<int> WebToolkit::languageIds(const std::vector<std::string> &tags)
{
    std::vector<int> ids;
    for (const std::string &tag : tags) {
        for (const Language &language : k_LANGUAGES) {
            if (sameTag(tag, language.tag)) {
                ids.push_back(language.id);
                break;
            }
        }
    }
    ids.insert(ids.end(), std::begin(k_SPECIAL_LANGUAGES), std::end(k_SPECIAL_LANGUAGES));
    return ids;
}

void WebToolkit::setSpellCheckLanguages(const std::vector<std::string> &tags)
{
    const std::vector<int> ids = languageIds(tags);
    spellCheckEngine()->setLanguages(ids);
}

int WebToolkit::severityOfLevel(int toolkitLevel)
{
    switch (toolkitLevel) {
      case 0: return 0;
      case 2: return kivl_Severity::e_ERROR;
      case 3: return kivl_Severity::e_WARN;
      case 4: return kivl_Severity::e_INFO;
      case 5: return kivl_Severity::e_DEBUG;
      case 6: return kivl_Severity::e_TRACE;
      default: return kivl_Severity::e_FATAL;
    }
}

int WebToolkit::levelOfSeverity(int severity)
{
    switch (severity) {
      case 0: return 0;
      case kivl_Severity::e_ERROR: return 2;
      case kivl_Severity::e_WARN: return 3;
      case kivl_Severity::e_INFO: return 4;
      case kivl_Severity::e_DEBUG: return 5;
      case kivl_Severity::e_TRACE: return 6;
      default: return 1;
    }
}

}  // namespace vusm
