#include <gaxi_loaderbuilderutil.h>

#include <gaxi_encryptionschemeprovider.h>

#include <gaxt_loaderconfiguration.h>

#include <hlzi_archivebundle.h>
#include <hlzi_directbundleloader.h>
#include <hlzi_diskbundle.h>
#include <hlzi_downloadingbundleloader.h>
#include <hlzi_redirectbundleloader.h>
#include <hlzi_searchingbundleloader.h>
#include <hlzi_sequentialbundleloader.h>
#include <hlzp_bundle.h>
#include <hlzp_bundleloader.h>
#include <hlzt_resolvedbundle.h>

#include <mefbt_btarstreambufreader.h>
#include <nire_aesdecryptbuf.h>
#include <epht_encryptionscheme.h>
#include <mefma_taggedallocatorutil.h>

#include <kemb_pcre2regex.h>
#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory_resource>
#include <streambuf>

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

namespace {

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

// An archive bundle (tagged `bundleTag`) over a reader of `stream`.
kyrma::ManagedPtr<hlzp::Bundle> archiveOver(
                                    kyrma::ManagedPtr<std::streambuf>  stream,
                                    kyrma::Allocator                  *allocator,
                                    kuwb::BlobBufferFactory           *factory,
                                    const char                        *bundleTag)
{
    kyrma::Allocator *readerAllocator = tagged(allocator, "btarStreamBufReader");
    kyrma::ManagedPtr<mefp::ArchiveReader> reader(
        kyrma::ManagedPtrUtil::make<mefbt::BtarStreamBufReader>(
            kyrma::DefaultAllocator::orDefault(readerAllocator),
            std::move(stream), factory, readerAllocator));
    kyrma::Allocator *bundleAllocator = tagged(allocator, bundleTag);
    return kyrma::ManagedPtrUtil::make<hlzi::ArchiveBundle>(
                      kyrma::DefaultAllocator::orDefault(bundleAllocator),
                      std::move(reader), bundleAllocator);
}

// An archive reader and bundle over the .btar file `path`; -1 with
// "Could not open archive" when the file cannot be opened.
int buildArchive(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                 std::string                     *error,
                 kyrma::Allocator                *allocator,
                 kuwb::BlobBufferFactory         *factory,
                 std::string_view                 path)
{
    typedef kems::FilesystemUtil Fs;
    const Fs::FileDescriptor fd = Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY);
    if (fd == Fs::k_INVALID_FD) {
        *error = "Could not open archive";
        return -1;
    }
    kyrma::Allocator *readerAllocator = tagged(allocator, "btarStreamBufReader");
    kyrma::ManagedPtr<std::streambuf> file(
        kyrma::ManagedPtrUtil::make<kems::FdStreamBuf>(
            kyrma::DefaultAllocator::orDefault(readerAllocator), fd, false,
            true, true));
    *bundle = archiveOver(std::move(file), allocator, factory, "archiveBundle");
    return 0;
}

// An archive bundle over the encrypted .btar file `path`, decrypted with
// the scheme `provider` gives for it: -1 without a scheme, -2 when the file
// cannot be opened, -1 when it does not decrypt (a wrong key or a damaged
// file).
int buildEncryptedArchive(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                          std::string                     *error,
                          kyrma::Allocator                *allocator,
                          kuwb::BlobBufferFactory         *factory,
                          EncryptionSchemeProvider        *provider,
                          std::string_view                 path)
{
    epht::EncryptionScheme scheme =
                           EncryptionSchemeProvider::emptyScheme(allocator);
    if (!provider || provider->loadScheme(&scheme, path) != 0) {
        *error = "Failed to load encryption scheme for '" + std::string(path)
                 + "'";
        return -1;
    }
    typedef kems::FilesystemUtil Fs;
    const Fs::FileDescriptor fd = Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY);
    if (fd == Fs::k_INVALID_FD) {
        *error = "Could not open archive at path '" + std::string(path) + "'";
        return -2;
    }
    kyrma::Allocator *streamAllocator = tagged(allocator, "btarStreamBufReader");
    kyrma::ManagedPtr<nire::AesDecryptBuf> stream =
        kyrma::ManagedPtrUtil::make<nire::AesDecryptBuf>(
            kyrma::DefaultAllocator::orDefault(streamAllocator), fd, scheme,
            true, streamAllocator);
    if (stream->decryptedSize() < 0) {
        *error = "Archive is corrupted at path '" + std::string(path) + "'";
        return -1;
    }
    *bundle = archiveOver(kyrma::ManagedPtr<std::streambuf>(std::move(stream)),
                          allocator, factory, "encryptedArchiveBundle");
    return 0;
}

// The bundle of a "direct" or "searching" loader wrapped in the loader
// that `kind` names; `what` names the loader in the error text.
template <class LOADER>
int buildBundleLoader(kyrma::ManagedPtr<hlzp::BundleLoader> *loader,
                      std::string                           *error,
                      kyrma::Allocator                      *allocator,
                      kuwb::BlobBufferFactory               *factory,
                      const std::shared_ptr<hlzp::Bundle>   &memoryBundle,
                      const gaxt::BundleConfig              &configuration,
                      EncryptionSchemeProvider              *provider,
                      const char                            *what,
                      const char                            *tag)
{
    kyrma::ManagedPtr<hlzp::Bundle> bundle;
    std::string                     origin;
    std::string                     inner;
    if (LoaderBuilderUtil::buildBundle(&bundle, &origin, &inner, allocator,
                                       factory, configuration, memoryBundle,
                                       provider)) {
        *error = std::string("While building the bundle info for a ") + what
                 + " loader, encountered error: " + inner;
        return -1;
    }
    kyrma::Allocator *loaderAllocator = tagged(allocator, tag);
    *loader = kyrma::ManagedPtrUtil::make<LOADER>(
                          kyrma::DefaultAllocator::orDefault(loaderAllocator),
                          std::move(bundle), origin, loaderAllocator);
    return 0;
}

}  // close unnamed namespace

int LoaderBuilderUtil::createLoader(
                       kyrma::ManagedPtr<hlzp::BundleLoader> *loader,
                       std::string                           *error,
                       kyrma::Allocator                      *allocator,
                       kuwb::BlobBufferFactory               *factory,
                       hlzp::BundleDownloader                *downloader,
                       const std::shared_ptr<hlzp::Bundle>   &memoryBundle,
                       const gaxt::LoaderConfiguration       &configuration,
                       const VersionsManifest                &manifest)
{
    // One downloading loader over the downloader and the manifest, shared
    // by every "downloading" item, made only when the configuration needs
    // it; without a downloader "downloading" reports its absence.
    std::shared_ptr<hlzp::BundleLoader> downloadingLoader;
    if (downloader && requiresDownloader(configuration)) {
        kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(
            mefma::TaggedAllocatorUtil::allocatorFor(
                allocator, "downloadingBundleLoader"));
        downloadingLoader = std::allocate_shared<hlzi::DownloadingBundleLoader>(
            std::pmr::polymorphic_allocator<hlzi::DownloadingBundleLoader>(a),
            downloader, manifest, factory, a);
    }
    return buildLoader(loader, error, allocator, factory, downloadingLoader,
                       memoryBundle, configuration);
}

int LoaderBuilderUtil::buildLoader(
                  kyrma::ManagedPtr<hlzp::BundleLoader>     *loader,
                  std::string                               *error,
                  kyrma::Allocator                          *allocator,
                  kuwb::BlobBufferFactory                   *factory,
                  const std::shared_ptr<hlzp::BundleLoader> &downloadingLoader,
                  const std::shared_ptr<hlzp::Bundle>       &memoryBundle,
                  const gaxt::LoaderConfiguration           &configuration,
                  EncryptionSchemeProvider                  *provider)
{
    typedef gaxt::LoaderConfiguration Config;
    switch (configuration.selectionId()) {
      case Config::e_SELECTION_ID_DIRECT:
        return buildBundleLoader<hlzi::DirectBundleLoader>(
                   loader, error, allocator, factory, memoryBundle,
                   configuration.direct(), provider, "direct",
                   "directBundleLoader");
      case Config::e_SELECTION_ID_SEARCHING:
        return buildBundleLoader<hlzi::SearchingBundleLoader>(
                   loader, error, allocator, factory, memoryBundle,
                   configuration.searching(), provider, "searching",
                   "searchingBundleLoader");
      case Config::e_SELECTION_ID_DOWNLOADING:
        if (!downloadingLoader) {
            *error = "No bundle downloader supplied to create downloading "
                     "loader";
            return -1;
        }
        *loader = kyrma::SharedPtrUtil::toManaged(downloadingLoader,
                                                  allocator);
        return 0;
      case Config::e_SELECTION_ID_SEQUENTIAL: {
        kyrma::Allocator *a = tagged(allocator, "sequentialBundleLoader");
        kyrma::ManagedPtr<hlzi::SequentialBundleLoader> sequential =
            kyrma::ManagedPtrUtil::make<hlzi::SequentialBundleLoader>(
                                      kyrma::DefaultAllocator::orDefault(a), a);
        int index = 0;
        for (const Config &item : configuration.sequential().loaders()) {
            kyrma::ManagedPtr<hlzp::BundleLoader> built;
            std::string                           inner;
            if (buildLoader(&built, &inner, allocator, factory,
                            downloadingLoader, memoryBundle, item, provider)) {
                *error = "While building item " + std::to_string(index)
                         + " of a sequential loader, encountered error: "
                         + inner;
                return -1;
            }
            sequential->addLoader(std::move(built));
            ++index;
        }
        *loader = std::move(sequential);
        return 0;
      }
      case Config::e_SELECTION_ID_REDIRECT: {
        kyrma::Allocator *a = tagged(allocator, "redirectBundleLoader");
        kyrma::ManagedPtr<hlzi::RedirectBundleLoader> redirect =
            kyrma::ManagedPtrUtil::make<hlzi::RedirectBundleLoader>(
                                      kyrma::DefaultAllocator::orDefault(a), a);
        int index = 0;
        for (const gaxt::RedirectConfig &entry :
             configuration.redirect().redirects()) {
            kyrma::ManagedPtr<hlzp::BundleLoader> built;
            std::string                           inner;
            if (buildLoader(&built, &inner, allocator, factory,
                            downloadingLoader, memoryBundle, entry.loader(),
                            provider)) {
                *error = "While building item " + std::to_string(index)
                         + " of a redirect loader, encountered error: "
                         + inner;
                return -1;
            }
            std::string_view underlyingName = entry.name();
            if (entry.underlyingName()) {
                underlyingName = *entry.underlyingName();
            }
            else {
                KIVL_LOG_DEBUG << "No 'underlyingName' specified in redirect, "
                                  "assuming '"
                               << entry.name() << "'";
            }
            std::string_view underlyingVersion = "1.0.0";
            if (entry.underlyingVersion()) {
                underlyingVersion = *entry.underlyingVersion();
            }
            else {
                KIVL_LOG_DEBUG << "No 'underlyingVersion' specified in "
                                  "redirect, assuming '1.0.0'";
            }
            const std::string_view version =
                entry.version() ? std::string_view(*entry.version())
                                : std::string_view("1.0.0");
            redirect->addRedirect(entry.name(), version, underlyingName,
                                  underlyingVersion, std::move(built));
            ++index;
        }
        *loader = std::move(redirect);
        return 0;
      }
      case Config::e_SELECTION_ID_DISK:
      case Config::e_SELECTION_ID_ARCHIVE: {
        Config searching(allocator);
        gaxt::BundleConfig &bundle = searching.makeSearching();
        if (configuration.selectionId() == Config::e_SELECTION_ID_DISK) {
            bundle.makeDisk().path() = configuration.disk().path();
        }
        else {
            bundle.makeArchive().path() = configuration.archive().path();
        }
        // Plain bundles: no keys to hand down.
        return buildLoader(loader, error, allocator, factory,
                           downloadingLoader, memoryBundle, searching);
      }
    }
    *error = std::string("Unsupported loader selection: ")
             + configuration.selectionName();
    return -1;
}

int LoaderBuilderUtil::buildBundle(
                          kyrma::ManagedPtr<hlzp::Bundle>     *bundle,
                          std::string                         *origin,
                          std::string                         *error,
                          kyrma::Allocator                    *allocator,
                          kuwb::BlobBufferFactory             *factory,
                          const gaxt::BundleConfig            &configuration,
                          const std::shared_ptr<hlzp::Bundle> &memoryBundle,
                          EncryptionSchemeProvider            *provider)
{
    typedef gaxt::BundleConfig Config;
    switch (configuration.selectionId()) {
      case Config::e_SELECTION_ID_DISK: {
        kyrma::Allocator *a = tagged(allocator, "diskBundle");
        *bundle = kyrma::ManagedPtrUtil::make<hlzi::DiskBundle>(
                                     kyrma::DefaultAllocator::orDefault(a),
                                     configuration.disk().path(),
                                     tagged(allocator, "d_path"));
        *origin = "local:" + std::string(configuration.disk().path());
        return 0;
      }
      case Config::e_SELECTION_ID_ARCHIVE: {
        kyrma::ManagedPtr<hlzp::Bundle> built;
        if (int rc = buildArchive(&built, error, allocator, factory,
                                  configuration.archive().path())) {
            return rc;
        }
        *bundle = std::move(built);
        *origin = "local:" + std::string(configuration.archive().path());
        return 0;
      }
      case Config::e_SELECTION_ID_ENCRYPTED_ARCHIVE: {
        // Keys come from a scheme provider, the extension point of hosts
        // that know them.
        kyrma::ManagedPtr<hlzp::Bundle> built;
        const std::string_view path = configuration.encryptedArchive().path();
        if (int rc = buildEncryptedArchive(&built, error, allocator, factory,
                                           provider, path)) {
            return rc;
        }
        *bundle = std::move(built);
        *origin = "local:" + std::string(path);
        return 0;
      }
      case Config::e_SELECTION_ID_MEMORY:
        if (!memoryBundle) {
            *error = "No memory bundle supplied";
            return -1;
        }
        *bundle = kyrma::SharedPtrUtil::toManaged(memoryBundle, allocator);
        *origin = "memory";
        return 0;
    }
    *error = std::string("Unsupported bundle selection '")
             + configuration.selectionName() + "'";
    return -1;
}

}  // namespace gaxi
