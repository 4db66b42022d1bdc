#include <gaxi_loaderconfigurationutil.h>

#include <gaxt_loaderconfiguration.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kems_pathutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <zukt_scriptvalue.h>

#include <utility>

KIVL_LOG_SET_CATEGORY("GAXI.LOADERCONFIGURATIOINUTIL");

namespace gaxi {
namespace {

// The value of `key` when `options` is a map holding it, else null.
const kemd::Datum *findOption(const kemd::Datum &options, std::string_view key)
{
    if (options.type() != kemd::Datum::e_MAP) {
        return nullptr;
    }
    return options.theMap().find(key);
}

// The value of `key` in `options` when it is a map, else null.
const kemd::Datum *findMap(const kemd::Datum &options, std::string_view key)
{
    const kemd::Datum *value = findOption(options, key);
    return value && value->type() == kemd::Datum::e_MAP ? value : nullptr;
}

// `*configuration` becomes "sequential" [first, previous value].
void putInFront(gaxt::LoaderConfiguration *configuration, gaxt::LoaderConfiguration &&first)
{
    gaxt::LoaderConfiguration previous(*configuration, configuration->allocator());
    auto &loaders = configuration->makeSequential().loaders();
    loaders.reserve(2);
    loaders.emplace_back(std::move(first));
    loaders.emplace_back(std::move(previous));
}

void resolvePath(std::pmr::string *path, std::string_view baseFolder)
{
    if (kems::PathUtil::rootLength(*path) != 0) {
        return;
    }
    std::pmr::string joined(baseFolder, path->get_allocator());
    kems::PathUtil::appendIfRelative(&joined, *path);
    *path = std::move(joined);
}

// The user configuration read from the JSON file at `path` into `*result`;
// false (with a WARN record) when it cannot be read or parsed.
bool readUserFile(kemd::ManagedDatum *result, const std::string &path)
{
    typedef kems::FilesystemUtil FS;
    FS::FileDescriptor fd = FS::open(path, FS::e_OPEN, FS::e_READ_ONLY);
    int                rc = -1;
    if (fd != FS::k_INVALID_FD) {
        kems::FdStreamBuf buffer(fd, false, true, false);
        rc = kemd::DatumJsonUtil::decodeFromStream(result, &buffer);
    }
    if (rc != 0) {
        KIVL_LOG_WARN << "Failed to parse user configuration from " << path;
        return false;
    }
    return true;
}

}  // namespace

int LoaderConfigurationUtil::readConfiguration(
                                          gaxt::LoaderConfiguration *configuration,
                                          std::string         *message,
                                          kyrma::Allocator    *allocator,
                                          const kemd::Datum   &value)
{
    kyrma::Allocator *a = allocator ? allocator
                                    : kyrma::DefaultAllocator::instance();
    kemd::DatumError error;
    const int        rc = configuration->fromDatum(&error, a, value);
    if (!error.message().empty()) {
        message->assign(error.message());
        a->deallocate(const_cast<char *>(error.message().data()));
    }
    else {
        message->clear();
    }
    return rc;
}

int LoaderConfigurationUtil::configure(
                               gaxt::LoaderConfiguration       *configuration,
                               const gaxt::LoaderConfiguration &defaultConfiguration,
                               const kemd::Datum         &startOptions)
{
    // Messages and the user file are transient: a stack buffer serves the
    // usual small ones.
    kemma::LocalSequentialAllocator<1024> temporaries;
    kyrma::Allocator                     *allocator = &temporaries;
    if (configuration->selectionId()
        == gaxt::LoaderConfiguration::e_SELECTION_ID_UNDEFINED) {
        KIVL_LOG_TRACE << "Empty loader configuration, setting default";
        *configuration = defaultConfiguration;
    }
    if (loadLoaderConfiguration(allocator, configuration, startOptions)) {
        KIVL_LOG_ERROR << "Malformed loader configuration";
        return -1;
    }
    if (applyLoaderAugmentation(allocator, configuration, startOptions)) {
        KIVL_LOG_ERROR << "Malformed loader augmentation";
        return -2;
    }
    if (applyUserLoaderAugmentation(allocator, configuration, startOptions)) {
        KIVL_LOG_ERROR << "Error augmenting user loader configuration";
        return -3;
    }
    return 0;
}

int LoaderConfigurationUtil::loadLoaderConfiguration(
                                          kyrma::Allocator    *allocator,
                                          gaxt::LoaderConfiguration *configuration,
                                          const kemd::Datum   &startOptions)
{
    const kemd::Datum *value = findOption(startOptions, "loaderConfiguration");
    if (!value) {
        KIVL_LOG_TRACE << "No loader configuration specified";
        return 0;
    }
    std::string message;
    if (const int rc = readConfiguration(configuration, &message, allocator,
                                         *value)) {
        KIVL_LOG_ERROR << "Unable to parse loaderConfiguration: " << message;
        return rc * 10 - 1;
    }
    return 0;
}

int LoaderConfigurationUtil::applyLoaderAugmentation(
                                          kyrma::Allocator    *allocator,
                                          gaxt::LoaderConfiguration *configuration,
                                          const kemd::Datum   &startOptions)
{
    const kemd::Datum *value = findMap(startOptions, "loaderAugmentation");
    if (!value) {
        KIVL_LOG_TRACE << "No loader augmentation specified";
        return 0;
    }
    gaxt::LoaderConfiguration augmentation(configuration->allocator());
    std::string         message;
    if (const int rc = readConfiguration(&augmentation, &message, allocator,
                                         *value)) {
        KIVL_LOG_ERROR << "Unable to parse loaderAugmentation: " << message;
        return rc * 10 - 1;
    }
    if (configuration->selectionId()
        == gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL) {
        auto &loaders = configuration->sequential().loaders();
        loaders.emplace(loaders.begin(), std::move(augmentation));
    }
    else {
        putInFront(configuration, std::move(augmentation));
    }
    return 0;
}

int LoaderConfigurationUtil::augment(
                              gaxt::LoaderConfiguration       *result,
                              const gaxt::LoaderConfiguration &configuration,
                              const kemd::Datum               &augmentation)
{
    typedef gaxt::LoaderConfiguration Config;
    if (configuration.selectionId() == Config::e_SELECTION_ID_UNDEFINED) {
        KIVL_LOG_ERROR << "Malformed loader configuration: no loader selected";
        return 255;
    }
    Config completed(configuration, result->allocator());
    if (augmentation.type() == kemd::Datum::e_NIL
        || zukt::ScriptValue::isUndefined(augmentation)) {
        KIVL_LOG_TRACE << "No loader augmentation specified";
        *result = completed;
        return 0;
    }
    kemma::LocalSequentialAllocator<1024> temporaries;
    Config      first(result->allocator());
    std::string message;
    if (readConfiguration(&first, &message, &temporaries, augmentation)) {
        KIVL_LOG_ERROR << "Unable to parse loaderAugmentation: " << message;
        return 254;
    }
    if (first.selectionId() == Config::e_SELECTION_ID_UNDEFINED) {
        // A list item without a loader would only fail the builder later.
        KIVL_LOG_ERROR << "Error augmenting loader configuration: the "
                          "augmentation selects no loader";
        return 253;
    }
    if (completed.selectionId() == Config::e_SELECTION_ID_SEQUENTIAL) {
        auto &loaders = completed.sequential().loaders();
        loaders.emplace(loaders.begin(), std::move(first));
    }
    else {
        putInFront(&completed, std::move(first));
    }
    *result = completed;
    return 0;
}

int LoaderConfigurationUtil::applyUserLoaderAugmentation(
                                          kyrma::Allocator    *allocator,
                                          gaxt::LoaderConfiguration *configuration,
                                          const kemd::Datum   &startOptions)
{
    if (startOptions.type() != kemd::Datum::e_MAP) {
        KIVL_LOG_TRACE << "No loader augmentation specified";
        return 0;
    }

    std::string        home;
    const kemd::Datum *homeOption = findOption(startOptions, "quintarHomePath");
    if (homeOption && homeOption->type() == kemd::Datum::e_STRING) {
        home.assign(homeOption->theString());
    }
    else {
        kems::FilesystemUtil::getWorkingDirectory(&home);
    }
    KIVL_LOG_TRACE << "Using user path: " << home;

    // The file's datum must outlive the candidate, which points into it.
    kemd::ManagedDatum  file(allocator);
    const kemd::Datum  *candidate = nullptr;
    const kemd::Datum  *inline_   = findMap(startOptions, "configuration");
    const kemd::Datum  *pathOption = findOption(startOptions,
                                                "configurationPath");
    if (inline_) {
        KIVL_LOG_TRACE << "Configuration specified";
        candidate = findOption(*inline_, "loaderAugmentation");
    }
    else if (pathOption && pathOption->type() == kemd::Datum::e_STRING) {
        KIVL_LOG_TRACE << "Configuration path specified";
        std::string path(home);
        const std::string_view given = pathOption->theString();
        if (kems::PathUtil::rootLength(given) != 0) {
            path.assign(given);
        }
        else {
            kems::PathUtil::appendIfRelative(&path, given);
        }
        KIVL_LOG_TRACE << "Using path: " << path;
        if (readUserFile(&file, path)) {
            candidate = findOption(file.datum(), "loaderAugmentation");
        }
    }

    if (!candidate || candidate->type() != kemd::Datum::e_MAP) {
        KIVL_LOG_TRACE << "No user loader augmentation specified.";
        return 0;
    }
    gaxt::LoaderConfiguration user(configuration->allocator());
    std::string         message;
    if (readConfiguration(&user, &message, allocator, *candidate)) {
        KIVL_LOG_ERROR << "Unable to parse user loaderAugmentation: "
                       << message;
        return -1;
    }
    resolvePaths(&user, home);
    putInFront(configuration, std::move(user));
    return 0;
}

void LoaderConfigurationUtil::resolvePaths(gaxt::LoaderConfiguration *configuration,
                                           std::string_view     baseFolder)
{
    switch (configuration->selectionId()) {
      case gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL:
        for (gaxt::LoaderConfiguration &item :
                                      configuration->sequential().loaders()) {
            resolvePaths(&item, baseFolder);
        }
        break;
      case gaxt::LoaderConfiguration::e_SELECTION_ID_REDIRECT:
        for (gaxt::RedirectConfig &entry : configuration->redirect().redirects()) {
            resolvePaths(&entry.loader(), baseFolder);
        }
        break;
      case gaxt::LoaderConfiguration::e_SELECTION_ID_DISK:
        resolvePath(&configuration->disk().path(), baseFolder);
        break;
      case gaxt::LoaderConfiguration::e_SELECTION_ID_ARCHIVE:
        resolvePath(&configuration->archive().path(), baseFolder);
        break;
    }
}

}  // namespace gaxi
