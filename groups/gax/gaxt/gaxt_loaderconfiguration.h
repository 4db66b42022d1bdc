#ifndef INCLUDED_GAXT_LOADERCONFIGURATION
#define INCLUDED_GAXT_LOADERCONFIGURATION

// Where the bundles of a script application come from and in which order
// the sources are tried: a recursive value in which a loader can be a list
// of loaders, a set of redirects each with its own loader, and so on down
// to single bundles on disk, in archives, in memory or downloaded from the
// host.
//
// The types follow the generated value style: choices (`LoaderConfiguration`,
// `BundleConfig`) hold one selection, by id and name, or none (id -1, named
// "(* UNDEFINED *)"); sequences (`SequentialLoaderConfig`,
// `RedirectLoaderConfig`, `RedirectConfig`, `PathConfig`, `ArchiveConfig`)
// hold attributes by id and name.  Every value keeps the allocator it was
// made with (null: the default allocator); copies take the allocator of
// the destination.  Each type prints in the bracketed form (`print`) and
// offers the visiting operations with which
// `meft::DatumConversionUtil::convert` reads it from a datum or a script
// object: attributes in order (`manipulateAttributes`); selections by name
// (`lookupSelectionId`), `makeSelection` and the current selection
// (`manipulateSelection`).  `LoaderConfiguration::toDatum` writes the datum
// form: a choice is a map of exactly one entry {selection name: value}
// (an empty map for a selection without value, and for no selection), a
// sequence a map keyed by attribute name in id order (an absent optional
// text as null), an array an array, a text a string.
//
// Thread safety: values; one thread at a time per value.
//
//   gaxt::LoaderConfiguration config(allocator);
//   config.makeSearching().makeArchive().path() = "/opt/apps/trade.btar";
//   config.print(std::cout, 0, 4);

#include <meft_usertypenamer.h>

#include <kyrma_managedptr.h>

#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kemd {
class Datum;
class DatumError;
}
namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}

namespace gaxt {

class LoaderConfiguration;
class RedirectLoaderConfig;
class SequentialLoaderConfig;

// Support of the value types below.
struct LoaderConfigurationUtil_Imp {
    typedef std::pmr::polymorphic_allocator<> allocator_type;

    // The `kyrma::Allocator` behind `allocator`, or the default allocator
    // when it is another resource.
    static kyrma::Allocator *allocatorOf(const allocator_type &allocator);
};

// What every value type below carries beside its own attributes or
// selections: the allocator type it is made with, the bracketed print form
// and the datum form.  DERIVED is the value type; both forms are made
// from its visiting operations (`manipulateAttributes` of a sequence,
// `manipulateSelection` of a choice) in the implementation file.
template <class DERIVED>
class LoaderValueConfig {
  public:
    typedef std::pmr::polymorphic_allocator<> allocator_type;

    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    // Replaces `*result` (which the caller then destroys with `allocator`,
    // null: the default) with the datum form.  Returns 0, or the failing
    // element's code times ten minus one (`*result` then unchanged).
    int toDatum(kemd::Datum *result, kyrma::Allocator *allocator) const;
};

// A path: 0 "path".
class PathConfig : public LoaderValueConfig<PathConfig> {
  public:
    enum { e_ATTRIBUTE_ID_PATH = 0, k_NUM_ATTRIBUTES = 1 };

    explicit PathConfig(kyrma::Allocator *allocator = nullptr);
    PathConfig(const allocator_type &allocator);
    PathConfig(const PathConfig &original, kyrma::Allocator *allocator = nullptr);
    PathConfig(const PathConfig &original, const allocator_type &allocator);
    // Takes `original`'s value and allocator.
    PathConfig(PathConfig &&original) noexcept = default;
    PathConfig &operator=(const PathConfig &rhs) = default;

    std::pmr::string       &path() { return d_path; }
    const std::pmr::string &path() const { return d_path; }

    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        return manipulator(&d_path, "path");
    }

    kyrma::Allocator *allocator() const;

  private:
    std::pmr::string d_path;
};

bool operator==(const PathConfig &lhs, const PathConfig &rhs);

// An archive: 0 "path", 1 "baseName".
class ArchiveConfig : public LoaderValueConfig<ArchiveConfig> {
  public:
    enum {
        e_ATTRIBUTE_ID_PATH      = 0,
        e_ATTRIBUTE_ID_BASE_NAME = 1,
        k_NUM_ATTRIBUTES         = 2
    };

    explicit ArchiveConfig(kyrma::Allocator *allocator = nullptr);
    ArchiveConfig(const allocator_type &allocator);
    ArchiveConfig(const ArchiveConfig &original,
                  kyrma::Allocator    *allocator = nullptr);
    ArchiveConfig(const ArchiveConfig &original, const allocator_type &allocator);
    ArchiveConfig(ArchiveConfig &&original) noexcept = default;
    ArchiveConfig &operator=(const ArchiveConfig &rhs) = default;

    std::pmr::string       &path() { return d_path; }
    const std::pmr::string &path() const { return d_path; }
    std::pmr::string       &baseName() { return d_baseName; }
    const std::pmr::string &baseName() const { return d_baseName; }

    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        if (int rc = manipulator(&d_path, "path")) {
            return rc;
        }
        return manipulator(&d_baseName, "baseName");
    }

    kyrma::Allocator *allocator() const;

  private:
    std::pmr::string d_path;
    std::pmr::string d_baseName;
};

bool operator==(const ArchiveConfig &lhs, const ArchiveConfig &rhs);

// A choice of at most one selection (id -1 none): what the bundle and the
// loader configurations are made of beside their selections, which are
// named through one table per DERIVED type in the implementation file.
template <class DERIVED>
class LoaderChoiceConfig : public LoaderValueConfig<DERIVED> {
  public:
    using typename LoaderValueConfig<DERIVED>::allocator_type;

    // The id of the selection named `name` (exact case), or -1; the name
    // of selection `id`, or "(* UNDEFINED *)".
    static int         lookupSelectionId(std::string_view name);
    static const char *selectionNameOf(int id);

    int         selectionId() const { return d_selectionId; }
    const char *selectionName() const
    {
        return DERIVED::selectionNameOf(d_selectionId);
    }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  protected:
    // No selection, on `allocator` (null: the default allocator).
    explicit LoaderChoiceConfig(kyrma::Allocator *allocator);

    kyrma::Allocator *d_allocator_p;
    int               d_selectionId;
};

// Where one bundle lives: 0 "disk", 1 "archive", 2 "encryptedArchive"
// (each a `PathConfig`), 3 "memory" (no value).
class BundleConfig : public LoaderChoiceConfig<BundleConfig> {
  public:
    enum {
        e_SELECTION_ID_UNDEFINED         = -1,
        e_SELECTION_ID_DISK              = 0,
        e_SELECTION_ID_ARCHIVE           = 1,
        e_SELECTION_ID_ENCRYPTED_ARCHIVE = 2,
        e_SELECTION_ID_MEMORY            = 3,
        k_NUM_SELECTIONS                 = 4
    };

    explicit BundleConfig(kyrma::Allocator *allocator = nullptr);
    BundleConfig(const allocator_type &allocator);
    BundleConfig(const BundleConfig &original,
                 kyrma::Allocator   *allocator = nullptr);
    BundleConfig(const BundleConfig &original, const allocator_type &allocator);
    BundleConfig(BundleConfig &&original) noexcept = default;
    BundleConfig &operator=(const BundleConfig &rhs);

    // Makes the choice undefined.
    void reset();

    // Makes selection `id` hold a default value (-1: `reset`); an id
    // outside the table returns -1 and changes nothing.  0 on success.
    int makeSelection(int id);

    // Makes the selection (reset to its default when it is current
    // already), or copies `value` into it.
    PathConfig &makeDisk();
    PathConfig &makeDisk(const PathConfig &value);
    PathConfig &makeArchive();
    PathConfig &makeArchive(const PathConfig &value);
    PathConfig &makeEncryptedArchive();
    PathConfig &makeEncryptedArchive(const PathConfig &value);
    void        makeMemory();

    // The value of the current selection; requires that selection.
    PathConfig       &disk() { return path(e_SELECTION_ID_DISK); }
    const PathConfig &disk() const { return path(e_SELECTION_ID_DISK); }
    PathConfig       &archive() { return path(e_SELECTION_ID_ARCHIVE); }
    const PathConfig &archive() const { return path(e_SELECTION_ID_ARCHIVE); }
    PathConfig &encryptedArchive()
    {
        return path(e_SELECTION_ID_ENCRYPTED_ARCHIVE);
    }
    const PathConfig &encryptedArchive() const
    {
        return path(e_SELECTION_ID_ENCRYPTED_ARCHIVE);
    }

    template <class MANIPULATOR>
    int manipulateSelection(MANIPULATOR &manipulator);

  private:
    PathConfig       &path(int id);
    const PathConfig &path(int id) const;

    std::variant<std::monostate, PathConfig> d_value;
};

bool operator==(const BundleConfig &lhs, const BundleConfig &rhs);

// A bundle-loader configuration: 0 "direct", 1 "searching" (each a
// `BundleConfig`), 2 "downloading" (no value), 3 "sequential", 4
// "redirect", 5 "disk" (`PathConfig`), 6 "archive" (`ArchiveConfig`).
class LoaderConfiguration : public LoaderChoiceConfig<LoaderConfiguration> {
  public:
    enum {
        e_SELECTION_ID_UNDEFINED   = -1,
        e_SELECTION_ID_DIRECT      = 0,
        e_SELECTION_ID_SEARCHING   = 1,
        e_SELECTION_ID_DOWNLOADING = 2,
        e_SELECTION_ID_SEQUENTIAL  = 3,
        e_SELECTION_ID_REDIRECT    = 4,
        e_SELECTION_ID_DISK        = 5,
        e_SELECTION_ID_ARCHIVE     = 6,
        k_NUM_SELECTIONS           = 7
    };

    explicit LoaderConfiguration(kyrma::Allocator *allocator = nullptr);
    LoaderConfiguration(const allocator_type &allocator);
    LoaderConfiguration(const LoaderConfiguration &original,
                        kyrma::Allocator          *allocator = nullptr);
    LoaderConfiguration(const LoaderConfiguration &original,
                        const allocator_type      &allocator);
    LoaderConfiguration &operator=(const LoaderConfiguration &rhs);
    ~LoaderConfiguration();

    void reset();
    int  makeSelection(int id);

    BundleConfig           &makeDirect();
    BundleConfig           &makeDirect(const BundleConfig &value);
    BundleConfig           &makeSearching();
    BundleConfig           &makeSearching(const BundleConfig &value);
    void                    makeDownloading();
    SequentialLoaderConfig &makeSequential();
    SequentialLoaderConfig &makeSequential(const SequentialLoaderConfig &value);
    RedirectLoaderConfig   &makeRedirect();
    RedirectLoaderConfig   &makeRedirect(const RedirectLoaderConfig &value);
    PathConfig             &makeDisk();
    PathConfig             &makeDisk(const PathConfig &value);
    ArchiveConfig          &makeArchive();
    ArchiveConfig          &makeArchive(const ArchiveConfig &value);

    // The value of the current selection; requires that selection.
    BundleConfig                 &direct();
    const BundleConfig           &direct() const;
    BundleConfig                 &searching();
    const BundleConfig           &searching() const;
    SequentialLoaderConfig       &sequential();
    const SequentialLoaderConfig &sequential() const;
    RedirectLoaderConfig         &redirect();
    const RedirectLoaderConfig   &redirect() const;
    PathConfig                   &disk();
    const PathConfig             &disk() const;
    ArchiveConfig                &archive();
    const ArchiveConfig          &archive() const;

    template <class MANIPULATOR>
    int manipulateSelection(MANIPULATOR &manipulator);

    // Reads the datum form (or a script object) into this value with
    // `meft::DatumConversionUtil::convert`; its codes and message (freed by
    // the caller with `errorAllocator`).  `namer` names script values in
    // type errors.
    int fromDatum(kemd::DatumError          *error,
                  kyrma::Allocator          *errorAllocator,
                  const kemd::Datum         &value,
                  const meft::ObjectPath    *path  = nullptr,
                  const meft::UserTypeNamer &namer = nullptr);

  private:
    typedef std::variant<std::monostate,
                         BundleConfig,
                         PathConfig,
                         ArchiveConfig,
                         kyrma::ManagedPtr<SequentialLoaderConfig>,
                         kyrma::ManagedPtr<RedirectLoaderConfig>>
        Value;

    // Destroys the value and makes selection `id` hold a default one.
    void emplaceDefault(int id);

    // Copies `other`'s selection and value.
    void copyFrom(const LoaderConfiguration &other);

    // Makes the selection that `make` makes and copies `value` into it; the
    // copy is taken first, so that `value` may be part of this one.
    template <class TYPE>
    TYPE &makeWith(TYPE &(LoaderConfiguration::*make)(), const TYPE &value);

    Value d_value;
};

bool operator==(const LoaderConfiguration &lhs, const LoaderConfiguration &rhs);

// A sequence of one list attribute (id 0) named `DERIVED::k_LIST_NAME`:
// what the sequential and the redirect loader configurations are made of
// beside the name of their list.
template <class DERIVED, class ELEMENT>
class LoaderListConfig : public LoaderValueConfig<DERIVED> {
  public:
    using typename LoaderValueConfig<DERIVED>::allocator_type;
    enum { k_NUM_ATTRIBUTES = 1 };

    explicit LoaderListConfig(kyrma::Allocator *allocator = nullptr);
    LoaderListConfig(const allocator_type &allocator);
    LoaderListConfig(const LoaderListConfig &original,
                     kyrma::Allocator       *allocator = nullptr);
    LoaderListConfig(const LoaderListConfig &original,
                     const allocator_type   &allocator);
    LoaderListConfig &operator=(const LoaderListConfig &rhs) = default;

    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        return manipulator(&d_items, DERIVED::k_LIST_NAME);
    }

    // The list, whatever its name.
    const std::pmr::vector<ELEMENT> &items() const { return d_items; }

    kyrma::Allocator *allocator() const;

  protected:
    std::pmr::vector<ELEMENT> d_items;
};

// Several loaders tried in order: 0 "loaders".
class SequentialLoaderConfig
: public LoaderListConfig<SequentialLoaderConfig, LoaderConfiguration> {
  public:
    enum { e_ATTRIBUTE_ID_LOADERS = 0 };
    static constexpr char k_LIST_NAME[] = "loaders";

    using LoaderListConfig::LoaderListConfig;

    std::pmr::vector<LoaderConfiguration>       &loaders() { return d_items; }
    const std::pmr::vector<LoaderConfiguration> &loaders() const
    {
        return d_items;
    }
};

bool operator==(const SequentialLoaderConfig &lhs,
                const SequentialLoaderConfig &rhs);

// Requests for a name (and version) sent to another loader: 0 "name", 1
// "version", 2 "underlyingName", 3 "underlyingVersion" (optional texts), 4
// "loader" (always present; undefined in a default entry).
class RedirectConfig : public LoaderValueConfig<RedirectConfig> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME               = 0,
        e_ATTRIBUTE_ID_VERSION            = 1,
        e_ATTRIBUTE_ID_UNDERLYING_NAME    = 2,
        e_ATTRIBUTE_ID_UNDERLYING_VERSION = 3,
        e_ATTRIBUTE_ID_LOADER             = 4,
        k_NUM_ATTRIBUTES                  = 5
    };

    explicit RedirectConfig(kyrma::Allocator *allocator = nullptr);
    RedirectConfig(const allocator_type &allocator);
    RedirectConfig(const RedirectConfig &original,
                   kyrma::Allocator     *allocator = nullptr);
    RedirectConfig(const RedirectConfig &original,
                   const allocator_type &allocator);
    RedirectConfig &operator=(const RedirectConfig &rhs);

    std::pmr::string       &name() { return d_name; }
    const std::pmr::string &name() const { return d_name; }
    std::optional<std::pmr::string>       &version() { return d_version; }
    const std::optional<std::pmr::string> &version() const
    {
        return d_version;
    }
    std::optional<std::pmr::string> &underlyingName()
    {
        return d_underlyingName;
    }
    const std::optional<std::pmr::string> &underlyingName() const
    {
        return d_underlyingName;
    }
    std::optional<std::pmr::string> &underlyingVersion()
    {
        return d_underlyingVersion;
    }
    const std::optional<std::pmr::string> &underlyingVersion() const
    {
        return d_underlyingVersion;
    }
    LoaderConfiguration       &loader() { return d_loader; }
    const LoaderConfiguration &loader() const { return d_loader; }

    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        int rc = manipulator(&d_name, "name");
        if (!rc) rc = manipulator(&d_version, "version");
        if (!rc) rc = manipulator(&d_underlyingName, "underlyingName");
        if (!rc) rc = manipulator(&d_underlyingVersion, "underlyingVersion");
        if (!rc) rc = manipulator(&d_loader, "loader");
        return rc;
    }

    kyrma::Allocator *allocator() const { return d_loader.allocator(); }

  private:
    std::pmr::string                d_name;
    std::optional<std::pmr::string> d_version;
    std::optional<std::pmr::string> d_underlyingName;
    std::optional<std::pmr::string> d_underlyingVersion;
    LoaderConfiguration             d_loader;
};

bool operator==(const RedirectConfig &lhs, const RedirectConfig &rhs);

// Redirects: 0 "redirects".
class RedirectLoaderConfig
: public LoaderListConfig<RedirectLoaderConfig, RedirectConfig> {
  public:
    enum { e_ATTRIBUTE_ID_REDIRECTS = 0 };
    static constexpr char k_LIST_NAME[] = "redirects";

    using LoaderListConfig::LoaderListConfig;

    std::pmr::vector<RedirectConfig>       &redirects() { return d_items; }
    const std::pmr::vector<RedirectConfig> &redirects() const
    {
        return d_items;
    }
};

bool operator==(const RedirectLoaderConfig &lhs,
                const RedirectLoaderConfig &rhs);

// ============================================================================
//                            TEMPLATE DEFINITIONS
// ============================================================================

template <class MANIPULATOR>
int BundleConfig::manipulateSelection(MANIPULATOR &manipulator)
{
    switch (d_selectionId) {
      case e_SELECTION_ID_DISK:
      case e_SELECTION_ID_ARCHIVE:
      case e_SELECTION_ID_ENCRYPTED_ARCHIVE:
        return manipulator(&std::get<PathConfig>(d_value),
                           selectionNameOf(d_selectionId));
      case e_SELECTION_ID_MEMORY: {
        std::monostate none;
        return manipulator(&none, "memory");
      }
    }
    return -1;
}

template <class MANIPULATOR>
int LoaderConfiguration::manipulateSelection(MANIPULATOR &manipulator)
{
    const char *name = selectionNameOf(d_selectionId);
    switch (d_selectionId) {
      case e_SELECTION_ID_DIRECT:
      case e_SELECTION_ID_SEARCHING:
        return manipulator(&std::get<BundleConfig>(d_value), name);
      case e_SELECTION_ID_DOWNLOADING: {
        std::monostate none;
        return manipulator(&none, name);
      }
      case e_SELECTION_ID_SEQUENTIAL: return manipulator(&sequential(), name);
      case e_SELECTION_ID_REDIRECT: return manipulator(&redirect(), name);
      case e_SELECTION_ID_DISK:
        return manipulator(&std::get<PathConfig>(d_value), name);
      case e_SELECTION_ID_ARCHIVE:
        return manipulator(&std::get<ArchiveConfig>(d_value), name);
    }
    return -1;
}

}  // namespace gaxt

#endif
