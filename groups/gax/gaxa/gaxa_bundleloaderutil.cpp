/*
 * Turns script arguments into a working bundle loader, or into a completed loader configuration.
 * For a loader, the bound function converts the arguments, the manifest and configuration are read
 * in that order, and the built loader is moved into an adapter object for the script. For a
 * configuration, the value is read, given a default selection, augmented and written back as a
 * datum. Failures travel in the call context: a step stores code and text there, and the caller
 * returns an empty result.
 */
#include <gaxa_bundleloaderutil.h>

#include <gaxa_bundledownloaderadapter.h>
#include <gaxa_bundleloaderadapter.h>
#include <gaxa_memorybundle.h>

#include <gaxi_loaderbuilderutil.h>
#include <gaxi_loaderconfigurationutil.h>
#include <gaxt_loaderconfiguration.h>

#include <hlzi_memorybundle.h>
#include <hlzp_bundle.h>
#include <hlzp_bundledownloader.h>
#include <hlzp_bundleloader.h>
#include <hlzt_resolvedbundle.h>
#include <meft_datumconversionutil.h>
#include <meft_usertypenamer.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <string>
#include <utility>

namespace gaxa {
namespace {

// One manifest entry as scripts give it, in the order of its attributes.
struct ManifestRecord {
    std::string name;
    std::string ratedVersion;
    std::string minimumVersion;
    std::string hash;
    std::string subtreeHash;

    // The literals are the keys by which the attributes are found. The first nonzero result stops
    // the walk and is returned, so later attributes are not visited after a failure.
    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        int rc = manipulator(&name, "name");
        if (!rc) rc = manipulator(&ratedVersion, "ratedVersion");
        if (!rc) rc = manipulator(&minimumVersion, "minimumVersion");
        if (!rc) rc = manipulator(&hash, "hash");
        if (!rc) rc = manipulator(&subtreeHash, "subtreeHash");
        return rc;
    }
};

// Returned by reference, so it has to be static; it is built on the first call and shared by both
// conversions below.
const meft::UserTypeNamer &namer()
{
    static const meft::UserTypeNamer s_namer(&zuku::CallUtil::scriptTypeName);
    return s_namer;
}

// Reads `value` into `*configuration`, the failure's code and text stored
// in `context`.  0 or that code.
int readConfiguration(zukt::CallContext         *context,
                      gaxt::LoaderConfiguration *configuration,
                      const kemd::Datum         &value,
                      const meft::ObjectPath    *path)
{
    // The message is the caller's to free: the arena does it.
    kemma::LocalSequentialAllocator<512> arena(context->allocator());
    // The text of the error may lie in `arena`, which ends with this function, so it has to be
    // passed to the context before returning.
    kemd::DatumError                     error;
    const int rc = configuration->fromDatum(&error, &arena, value, path,
                                            namer());
    if (rc != 0) {
        context->setError(rc, error.message());
    }
    return rc;
}

}  // close unnamed namespace

zukt::NativeFunction BundleLoaderUtil::loaderCreator(
                                   zukp::Engine              *engine,
                                   kyrma::Allocator          *allocator,
                                   kuwb::BlobBufferFactory   *blobBufferFactory,
                                   mefp::EventDispatcher     *dispatcher,
                                   zuki::ObjectFactory       *objectFactory,
                                   zukp::DisposablesRegistry *registry)
{
    // The function outlives this call, so the captures are copies of the pointers; the objects
    // behind them are not copied and must stay alive.
    return [=](zukp::ScriptObject *, zukt::CallContext *context,
               const zukt::CallArgs &arguments) {
        // The two readers carry a raw value with its path, which leaves its conversion to the
        // body. That is why an unusable manifest does no harm when there is no downloader.
        return zuku::CallUtil::invokeFunction(
            [=](zukt::CallContext                     *c,
                const zuku::Reader                    &configuration,
                std::optional<BundleDownloaderAdapter *> downloader,
                const zuku::Reader                    &manifest,
                std::optional<MemoryBundle *>          memoryBundle) {
                return createBundleLoader(c, engine, allocator,
                                          blobBufferFactory, dispatcher,
                                          objectFactory, registry,
                                          configuration, downloader, manifest,
                                          memoryBundle);
            },
            context, arguments);
    };
}

kyrma::ManagedPtr<zukp::ScriptObject> BundleLoaderUtil::createBundleLoader(
                          zukt::CallContext                     *context,
                          zukp::Engine                          *engine,
                          kyrma::Allocator                      *allocator,
                          kuwb::BlobBufferFactory               *blobBufferFactory,
                          mefp::EventDispatcher                 *dispatcher,
                          zuki::ObjectFactory                   *objectFactory,
                          zukp::DisposablesRegistry             *registry,
                          const zuku::Reader                    &configuration,
                          std::optional<BundleDownloaderAdapter *> downloader,
                          const zuku::Reader                    &manifest,
                          std::optional<MemoryBundle *>          memoryBundle)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);

    // The manifest matters only to a downloader, and is read first.
    Manifest                versions(allocator);
    hlzp::BundleDownloader *bundleDownloader = nullptr;
    if (downloader) {
        if (readManifest(context, &versions, manifest) != 0) {
            return nullptr;
        }
        // A plain pointer: this function takes no share in the downloader's ownership, whereas the
        // memory bundle below is held through a shared pointer.
        bundleDownloader = (*downloader)->downloader().get();
    }
    std::shared_ptr<hlzp::Bundle> bundle;
    if (memoryBundle) {
        bundle = (*memoryBundle)->memoryBundle();
    }

    // Read after the manifest, so when both are bad the manifest's error is reported: {bogus: 1}
    // with the manifest 'abc' and a downloader fails on arguments[2], not arguments[0].
    gaxt::LoaderConfiguration config(allocator);
    if (readConfiguration(context, &config, configuration.value(),
                          configuration.path())
        != 0) {
        return nullptr;
    }

    kyrma::ManagedPtr<hlzp::BundleLoader> loader;
    std::string                           error;
    // A missing downloader or bundle is passed on as null, because the selection decides whether
    // it is needed. {downloading: {}} without a downloader fails here, while a direct memory
    // loader does not mind. The builder's own code is dropped; its text is kept.
    if (gaxi::LoaderBuilderUtil::createLoader(&loader, &error, allocator,
                                              blobBufferFactory,
                                              bundleDownloader, bundle, config,
                                              versions)
        != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, error);
        return nullptr;
    }
    return BundleLoaderAdapter::create(engine, allocator, std::move(loader),
                                       dispatcher, objectFactory, registry);
}

kemd::Datum BundleLoaderUtil::createBundleLoaderConfiguration(
                                           zukt::CallContext *context,
                                           const kemd::Datum &configuration,
                                           const kemd::Datum &augmentation)
{
    gaxt::LoaderConfiguration config(context->allocator());
    if (readConfiguration(context, &config, configuration, nullptr) != 0) {
        return kemd::Datum::createNull();
    }
    // Must come before the augmentation, which is placed in front of whatever is selected: {} with
    // {disk: {path: '/a'}} first becomes {downloading: {}} and then a sequential loader of disk
    // and downloading.
    if (config.selectionId()
        == gaxt::LoaderConfiguration::e_SELECTION_ID_UNDEFINED) {
        config.makeDownloading();
    }
    gaxt::LoaderConfiguration completed(context->allocator());
    if (const int rc = gaxi::LoaderConfigurationUtil::augment(
                                            &completed, config, augmentation)) {
        context->setError(rc, "failed to build loader configuration");
        return kemd::Datum::createNull();
    }
    kemd::Datum result = kemd::Datum::createNull();
    // The result goes back to the caller, so its memory comes from the context's allocator and not
    // from a local arena.
    if (const int rc = completed.toDatum(&result, context->allocator())) {
        context->setError(rc, "failed to build loader configuration");
        return kemd::Datum::createNull();
    }
    return result;
}

int BundleLoaderUtil::readManifest(zukt::CallContext  *context,
                                   Manifest           *manifest,
                                   const zuku::Reader &value)
{
    kemma::LocalSequentialAllocator<512> arena(context->allocator());
    kemd::DatumError                     error;
    // The whole array is converted into this temporary first, so a bad element leaves `*manifest`
    // as it was.
    std::vector<ManifestRecord>          records;
    const int rc = meft::DatumConversionUtil::convert(
                      &error, &arena, &records, value.value(), value.path(),
                      namer());
    if (rc != 0) {
        context->setError(rc, error.message());
        return rc;
    }
    // Entries are appended, so the room asked for includes those already there: 2 present and 3
    // read reserve 5.
    manifest->reserve(manifest->size() + records.size());
    for (const ManifestRecord &record : records) {
        hlzt::ResolvedBundle &entry = manifest->emplace_back();
        entry.name.assign(record.name);
        entry.ratedVersion.assign(record.ratedVersion);
        entry.minimumVersion.assign(record.minimumVersion);
        entry.hash.assign(record.hash);
        entry.subtreeHash.assign(record.subtreeHash);
    }
    return 0;
}

}  // namespace gaxa
