/*
 * Holds a recursive tree of loader settings, copies and compares it, and writes it as printed
 * lines or as a datum map. A choice pairs a selection id with a variant, and the two must change
 * together; the other types are sequences of attributes. The sequential and redirect selections
 * hold lists whose elements contain loader configurations again, so these operations recurse down
 * the tree. Both print and toDatum go through visit, which hands attributes or the selection to a
 * manipulator. Assignments defined here copy the content and keep the target's own allocator.
 */
#include <gaxt_loaderconfiguration.h>

#include <meft_datumconversionutil.h>

#include <kemb_printer.h>
#include <kemb_printutil.h>
#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kyrma_defaultallocator.h>

#include <climits>
#include <iterator>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

namespace gaxt {
namespace {

const char k_UNDEFINED_NAME[] = "(* UNDEFINED *)";

// The selection names of each choice, by id.
template <class CHOICE>
struct SelectionNames;

// The position in the array is the id: "archive" is 1 here but 6 in LoaderConfiguration.
// Reordering the names changes which id a name stands for, and the check in selectionNameOf
// compares only the number of names, not their order.
template <>
struct SelectionNames<BundleConfig> {
    static constexpr const char *k_NAMES[] = {"disk", "archive",
                                              "encryptedArchive", "memory"};
};

template <>
struct SelectionNames<LoaderConfiguration> {
    static constexpr const char *k_NAMES[] = {
        "direct", "searching", "downloading", "sequential", "redirect", "disk",
        "archive"};
};

kyrma::Allocator *orDefault(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

// The nested code of a failing element: code * 10 - 1, kept in range.
int nested(int code)
{
    return meft::DatumConversionUtil::nestCode(code, 1);
}

// Builds the datum form of a map entry by entry; an entry whose value
// fails leaves nothing behind.
class MapWriter {
  public:
    MapWriter(int size, kyrma::Allocator *allocator)
    : d_allocator_p(orDefault(allocator))
    , d_builder(size, 0, d_allocator_p)
    {}

    // Adds `name` with the value that `make(&datum, allocator)` writes.
    template <class MAKE>
    int add(std::string_view name, MAKE make)
    {
        // The value starts as null, so it is well defined whatever make does, and a failing make
        // returns before the map has been touched.
        kemd::Datum value = kemd::Datum::createNull();
        if (const int rc = make(&value, d_allocator_p)) {
            return rc;
        }
        try {
            d_builder.pushBack(name, value);
        }
        catch (...) {
            // Until pushBack has succeeded the value belongs to this function, so a throw must
            // destroy it here with the allocator that made it.
            kemd::Datum::destroy(value, d_allocator_p);
            throw;
        }
        return 0;
    }

    int addText(std::string_view name, std::string_view text)
    {
        // The limit is checked before the copy: a text of INT_MAX bytes passes, one byte more
        // gives -1 and allocates nothing.
        if (text.size() > std::size_t(INT_MAX)) {
            return -1;
        }
        return add(name, [&](kemd::Datum *value, kyrma::Allocator *a) {
            *value = kemd::Datum::copyString(text, a);
            return 0;
        });
    }

    int addOptionalText(std::string_view                       name,
                        const std::optional<std::pmr::string> &text)
    {
        // An absent text still gets its entry, as null, so the map has the same keys either way. A
        // present but empty text becomes an empty string and stays distinct from an absent one.
        if (!text) {
            return add(name, [](kemd::Datum *value, kyrma::Allocator *) {
                *value = kemd::Datum::createNull();
                return 0;
            });
        }
        return addText(name, *text);
    }

    // TYPE needs a toDatum member. This is where the recursion goes down a level, and a failing
    // code comes back unchanged, to be nested by the enclosing sequenceToDatum.
    template <class TYPE>
    int addValue(std::string_view name, const TYPE &object)
    {
        return add(name, [&](kemd::Datum *value, kyrma::Allocator *a) {
            return object.toDatum(value, a);
        });
    }

    template <class TYPE>
    int addArray(std::string_view name, const std::pmr::vector<TYPE> &array)
    {
        return add(name, [&](kemd::Datum *value, kyrma::Allocator *a) {
            // Elements are converted one after another, and the first failing one ends the loop
            // with its code. The output is assigned only after the last element, so it remains
            // null on failure.
            kemd::DatumArrayBuilder builder(int(array.size()), a);
            for (const TYPE &element : array) {
                kemd::Datum item = kemd::Datum::createNull();
                if (const int rc = element.toDatum(&item, a)) {
                    return rc;
                }
                try {
                    builder.append(&item, 1);
                }
                catch (...) {
                    // The element still belongs to this loop when append throws; after a
                    // successful append the builder holds it and it must not be destroyed here.
                    kemd::Datum::destroy(item, a);
                    throw;
                }
            }
            *value = builder.commit();
            return 0;
        });
    }

    kemd::Datum commit() { return d_builder.commit(); }

  private:
    kyrma::Allocator               *d_allocator_p;
    kemd::DatumMapOwningKeysBuilder d_builder;
};

// Writes the datum form of a sequence with `write(&writer)`.
template <class WRITE>
int sequenceToDatum(kemd::Datum      *result,
                    kyrma::Allocator *allocator,
                    int               size,
                    WRITE             write)
{
    // The writer lives only for this call. On failure it goes away with the entries collected so
    // far and the result is not touched; commit is called only after write returned 0.
    MapWriter writer(size, allocator);
    if (const int rc = write(&writer)) {
        return nested(rc);
    }
    *result = writer.commit();
    return 0;
}

// The datum form of a choice: {name: value}, {name: {}} for a selection
// without value (`value` null), or an empty map for none (`name` empty).
template <class TYPE>
int choiceToDatum(kemd::Datum      *result,
                  kyrma::Allocator *allocator,
                  std::string_view  name,
                  const TYPE       *value)
{
    // A choice is written as a map with at most one entry, so it shares the error nesting of
    // sequences. An undefined choice gives {}, a selection of memory gives {"memory": {}}, and
    // disk gives {"disk": ...} with the form of its PathConfig inside.
    return sequenceToDatum(result, allocator, 1, [&](MapWriter *writer) {
        if (name.empty()) {
            return 0;
        }
        if (!value) {
            return writer->add(name, [](kemd::Datum *v, kyrma::Allocator *a) {
                *v = kemd::DatumMapOwningKeysBuilder(0, 0, a).commit();
                return 0;
            });
        }
        return writer->addValue(name, *value);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// LoaderConfigurationUtil_Imp
// ---------------------------------------------------------------------------

kyrma::Allocator *LoaderConfigurationUtil_Imp::allocatorOf(
                                            const allocator_type &allocator)
{
    // A polymorphic allocator can carry a resource of any class. One that is not a
    // kyrma::Allocator makes the cast yield null, and the default allocator is used in its place.
    kyrma::Allocator *result =
                         dynamic_cast<kyrma::Allocator *>(allocator.resource());
    return orDefault(result);
}

// ---------------------------------------------------------------------------
// PathConfig
// ---------------------------------------------------------------------------

PathConfig::PathConfig(kyrma::Allocator *allocator)
: d_path(orDefault(allocator))
{}

// Constructors with allocator_type follow the standard's uses-allocator convention, with the
// allocator as the last argument. They only unwrap it and delegate, so there is one real
// constructor of each kind to maintain.
PathConfig::PathConfig(const allocator_type &allocator)
: PathConfig(LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

PathConfig::PathConfig(const PathConfig &original, kyrma::Allocator *allocator)
: d_path(original.d_path, orDefault(allocator))
{}

PathConfig::PathConfig(const PathConfig &original, const allocator_type &allocator)
: PathConfig(original, LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

kyrma::Allocator *PathConfig::allocator() const
{
    // The static_cast is valid because the constructors here give the string a kyrma::Allocator. A
    // string on any other resource would make the cast undefined behaviour.
    return static_cast<kyrma::Allocator *>(d_path.get_allocator().resource());
}

bool operator==(const PathConfig &lhs, const PathConfig &rhs)
{
    return lhs.path() == rhs.path();
}

// ---------------------------------------------------------------------------
// ArchiveConfig
// ---------------------------------------------------------------------------

ArchiveConfig::ArchiveConfig(kyrma::Allocator *allocator)
: d_path(orDefault(allocator))
, d_baseName(orDefault(allocator))
{}

ArchiveConfig::ArchiveConfig(const allocator_type &allocator)
: ArchiveConfig(LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

ArchiveConfig::ArchiveConfig(const ArchiveConfig &original,
                             kyrma::Allocator    *allocator)
: d_path(original.d_path, orDefault(allocator))
, d_baseName(original.d_baseName, orDefault(allocator))
{}

ArchiveConfig::ArchiveConfig(const ArchiveConfig  &original,
                             const allocator_type &allocator)
: ArchiveConfig(original, LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

kyrma::Allocator *ArchiveConfig::allocator() const
{
    // Both strings are constructed with the same allocator, so asking the path answers for the
    // base name too.
    return static_cast<kyrma::Allocator *>(d_path.get_allocator().resource());
}

bool operator==(const ArchiveConfig &lhs, const ArchiveConfig &rhs)
{
    return lhs.path() == rhs.path() && lhs.baseName() == rhs.baseName();
}

// ---------------------------------------------------------------------------
// LoaderChoiceConfig
// ---------------------------------------------------------------------------

template <class DERIVED>
LoaderChoiceConfig<DERIVED>::LoaderChoiceConfig(kyrma::Allocator *allocator)
: d_allocator_p(orDefault(allocator))
, d_selectionId(-1)
{}

// Compares exactly, case included, and returns the array position. An unknown or empty name gives
// -1, the same id that a newly constructed choice has.
template <class DERIVED>
int LoaderChoiceConfig<DERIVED>::lookupSelectionId(std::string_view name)
{
    const auto &names = SelectionNames<DERIVED>::k_NAMES;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (name == names[i]) {
            return int(i);
        }
    }
    return -1;
}

template <class DERIVED>
const char *LoaderChoiceConfig<DERIVED>::selectionNameOf(int id)
{
    // A name added without raising k_NUM_SELECTIONS, or the reverse, stops the build here instead
    // of leaving an id without a name.
    static_assert(std::size(SelectionNames<DERIVED>::k_NAMES)
                  == DERIVED::k_NUM_SELECTIONS);
    const auto &names = SelectionNames<DERIVED>::k_NAMES;
    // The sign is tested before the conversion to an unsigned type. An id of -1, or one past the
    // last name, gives the undefined text, so the result is never null.
    return id >= 0 && std::size_t(id) < std::size(names) ? names[id]
                                                          : k_UNDEFINED_NAME;
}

// The member templates are defined in this source file, so each choice type needs its
// instantiation here. These lines must follow the SelectionNames specializations that the members
// use.
template class LoaderChoiceConfig<BundleConfig>;
template class LoaderChoiceConfig<LoaderConfiguration>;

// ---------------------------------------------------------------------------
// BundleConfig
// ---------------------------------------------------------------------------

BundleConfig::BundleConfig(kyrma::Allocator *allocator)
: LoaderChoiceConfig(allocator)
{}

BundleConfig::BundleConfig(const allocator_type &allocator)
: BundleConfig(LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

// Delegating first sets the allocator and the undefined state that the assignment builds on. The
// object also counts as constructed from then on, so its destructor runs should the assignment
// throw.
BundleConfig::BundleConfig(const BundleConfig &original,
                           kyrma::Allocator   *allocator)
: BundleConfig(allocator)
{
    *this = original;
}

BundleConfig::BundleConfig(const BundleConfig   &original,
                           const allocator_type &allocator)
: BundleConfig(original, LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

BundleConfig &BundleConfig::operator=(const BundleConfig &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // Memory and undefined carry no value, so they are dealt with before the std::get below, which
    // would throw std::bad_variant_access for them.
    if (rhs.d_selectionId == e_SELECTION_ID_MEMORY) {
        makeMemory();
    }
    else if (rhs.d_selectionId == e_SELECTION_ID_UNDEFINED) {
        reset();
    }
    else {
        const PathConfig &value = std::get<PathConfig>(rhs.d_value);
        // The path is copied with this object's allocator, not that of the right-hand side. The id
        // follows once the value is in place.
        d_value.emplace<PathConfig>(value, d_allocator_p);
        d_selectionId = rhs.d_selectionId;
    }
    return *this;
}

void BundleConfig::reset()
{
    // Memory uses the same empty alternative, so only the id tells a reset bundle from one that
    // selects memory.
    d_value.emplace<std::monostate>();
    d_selectionId = e_SELECTION_ID_UNDEFINED;
}

int BundleConfig::makeSelection(int id)
{
    // An id outside the listed ones returns -1 and leaves the current selection as it is. A valid
    // id starts from an empty value, even if it is the one already selected, so an existing path
    // is lost.
    switch (id) {
      case e_SELECTION_ID_UNDEFINED: reset(); return 0;
      case e_SELECTION_ID_DISK: makeDisk(); return 0;
      case e_SELECTION_ID_ARCHIVE: makeArchive(); return 0;
      case e_SELECTION_ID_ENCRYPTED_ARCHIVE: makeEncryptedArchive(); return 0;
      case e_SELECTION_ID_MEMORY: makeMemory(); return 0;
    }
    return -1;
}

PathConfig &BundleConfig::makeDisk()
{
    return makeDisk(PathConfig());
}

PathConfig &BundleConfig::makeDisk(const PathConfig &value)
{
    // The old value goes first: `value` must not be part of this one.
    PathConfig copy(value, d_allocator_p);
    // The copy is complete before emplace destroys the held path, and it already uses this
    // object's allocator.
    d_value.emplace<PathConfig>(std::move(copy));
    d_selectionId = e_SELECTION_ID_DISK;
    return std::get<PathConfig>(d_value);
}

PathConfig &BundleConfig::makeArchive()
{
    return makeArchive(PathConfig());
}

PathConfig &BundleConfig::makeArchive(const PathConfig &value)
{
    // Disk, archive and encrypted archive share one PathConfig alternative. makeDisk therefore
    // stores the value, and the id set afterwards says which of the three it is; without that line
    // the bundle would remain a disk.
    makeDisk(value);
    d_selectionId = e_SELECTION_ID_ARCHIVE;
    return std::get<PathConfig>(d_value);
}

PathConfig &BundleConfig::makeEncryptedArchive()
{
    return makeEncryptedArchive(PathConfig());
}

PathConfig &BundleConfig::makeEncryptedArchive(const PathConfig &value)
{
    makeDisk(value);
    d_selectionId = e_SELECTION_ID_ENCRYPTED_ARCHIVE;
    return std::get<PathConfig>(d_value);
}

void BundleConfig::makeMemory()
{
    d_value.emplace<std::monostate>();
    d_selectionId = e_SELECTION_ID_MEMORY;
}

// The id has no influence, since the three selections with a path share one alternative. Callers
// must compare selectionId() to know which selection the path belongs to. With memory or no
// selection std::get throws std::bad_variant_access.
PathConfig &BundleConfig::path(int id)
{
    (void)id;
    return std::get<PathConfig>(d_value);
}

const PathConfig &BundleConfig::path(int id) const
{
    (void)id;
    return std::get<PathConfig>(d_value);
}

bool operator==(const BundleConfig &lhs, const BundleConfig &rhs)
{
    // Ids are compared first, so the same path selected as disk and as archive is unequal, and the
    // accessors below find the same kind of value on both sides.
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case BundleConfig::e_SELECTION_ID_DISK: return lhs.disk() == rhs.disk();
      case BundleConfig::e_SELECTION_ID_ARCHIVE:
        return lhs.archive() == rhs.archive();
      case BundleConfig::e_SELECTION_ID_ENCRYPTED_ARCHIVE:
        return lhs.encryptedArchive() == rhs.encryptedArchive();
    }
    // Reached for selections without a value, memory and undefined, where equal ids are all there
    // is to compare.
    return true;
}

// ---------------------------------------------------------------------------
// LoaderConfiguration
// ---------------------------------------------------------------------------

LoaderConfiguration::LoaderConfiguration(kyrma::Allocator *allocator)
: LoaderChoiceConfig(allocator)
{}

LoaderConfiguration::LoaderConfiguration(const allocator_type &allocator)
: LoaderConfiguration(LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

LoaderConfiguration::LoaderConfiguration(const LoaderConfiguration &original,
                                         kyrma::Allocator          *allocator)
: LoaderConfiguration(allocator)
{
    copyFrom(original);
}

LoaderConfiguration::LoaderConfiguration(const LoaderConfiguration &original,
                                         const allocator_type      &allocator)
: LoaderConfiguration(original,
                      LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

LoaderConfiguration &LoaderConfiguration::operator=(
                                              const LoaderConfiguration &rhs)
{
    if (this != &rhs) {
        // Copy first, so that assigning a value's own part works.
        LoaderConfiguration copy(rhs, d_allocator_p);
        // The copy was built with this object's allocator, so its content can be moved in.
        // Replacing the value may destroy the tree that rhs belongs to, as in an assignment from
        // one of its own sequential loaders, so rhs is not read after the copy.
        d_value       = std::move(copy.d_value);
        d_selectionId = copy.d_selectionId;
    }
    return *this;
}

LoaderConfiguration::~LoaderConfiguration() = default;

// Each make call copies its part with this object's allocator, and for sequential and redirect
// that leads back here for every nested loader. A new selection with a value needs its case here;
// without one the default branch would turn the copy into an undefined configuration.
void LoaderConfiguration::copyFrom(const LoaderConfiguration &other)
{
    switch (other.d_selectionId) {
      case e_SELECTION_ID_DIRECT: makeDirect(other.direct()); break;
      case e_SELECTION_ID_SEARCHING: makeSearching(other.searching()); break;
      case e_SELECTION_ID_DOWNLOADING: makeDownloading(); break;
      case e_SELECTION_ID_SEQUENTIAL: makeSequential(other.sequential()); break;
      case e_SELECTION_ID_REDIRECT: makeRedirect(other.redirect()); break;
      case e_SELECTION_ID_DISK: makeDisk(other.disk()); break;
      case e_SELECTION_ID_ARCHIVE: makeArchive(other.archive()); break;
      default: reset(); break;
    }
}

void LoaderConfiguration::reset()
{
    d_value.emplace<std::monostate>();
    d_selectionId = e_SELECTION_ID_UNDEFINED;
}

// Resets first and sets the id last. If creating the value throws, the configuration is left
// undefined and consistent, not with an id whose value is absent. Ids without a case, downloading
// and undefined, keep the empty alternative and differ by id only.
void LoaderConfiguration::emplaceDefault(int id)
{
    reset();
    switch (id) {
      case e_SELECTION_ID_DIRECT:
      case e_SELECTION_ID_SEARCHING:
        // Direct and searching hold the same alternative, so the variant alone cannot tell them
        // apart.
        d_value.emplace<BundleConfig>(d_allocator_p);
        break;
      case e_SELECTION_ID_SEQUENTIAL:
        // Held through a pointer because the list contains LoaderConfiguration elements; a variant
        // cannot directly contain a type that contains the variant by value.
        d_value.emplace<kyrma::ManagedPtr<SequentialLoaderConfig>>(
            kyrma::ManagedPtrUtil::make<SequentialLoaderConfig>(
                d_allocator_p, d_allocator_p));
        break;
      case e_SELECTION_ID_REDIRECT:
        d_value.emplace<kyrma::ManagedPtr<RedirectLoaderConfig>>(
            kyrma::ManagedPtrUtil::make<RedirectLoaderConfig>(d_allocator_p,
                                                              d_allocator_p));
        break;
      case e_SELECTION_ID_DISK: d_value.emplace<PathConfig>(d_allocator_p); break;
      case e_SELECTION_ID_ARCHIVE:
        d_value.emplace<ArchiveConfig>(d_allocator_p);
        break;
    }
    d_selectionId = id;
}

int LoaderConfiguration::makeSelection(int id)
{
    // The undefined id is accepted and clears the selection. With seven selection names the first
    // id refused at the upper end is 7; a refused id changes nothing.
    if (id < e_SELECTION_ID_UNDEFINED || id >= k_NUM_SELECTIONS) {
        return -1;
    }
    emplaceDefault(id);
    return 0;
}

// Serves the overloads that take a value. The parameter type selects the make function without
// arguments from its overloads. That function destroys the current value, so the copy must come
// first: in makeDirect(config.searching()) the argument lies inside the very variant that is
// reset.
template <class TYPE>
TYPE &LoaderConfiguration::makeWith(TYPE &(LoaderConfiguration::*make)(),
                                    const TYPE &value)
{
    TYPE  copy(value, d_allocator_p);
    TYPE &result = (this->*make)();
    // Assigns into the default value just created, which keeps its own allocator. The returned
    // reference leads into the variant and ends with the next change of selection.
    result = copy;
    return result;
}

BundleConfig &LoaderConfiguration::makeDirect()
{
    emplaceDefault(e_SELECTION_ID_DIRECT);
    return direct();
}

BundleConfig &LoaderConfiguration::makeDirect(const BundleConfig &value)
{
    return makeWith(&LoaderConfiguration::makeDirect, value);
}

BundleConfig &LoaderConfiguration::makeSearching()
{
    emplaceDefault(e_SELECTION_ID_SEARCHING);
    return searching();
}

BundleConfig &LoaderConfiguration::makeSearching(const BundleConfig &value)
{
    return makeWith(&LoaderConfiguration::makeSearching, value);
}

void LoaderConfiguration::makeDownloading()
{
    // Downloading has no settings, so there is nothing to return; the id alone records the choice.
    emplaceDefault(e_SELECTION_ID_DOWNLOADING);
}

SequentialLoaderConfig &LoaderConfiguration::makeSequential()
{
    emplaceDefault(e_SELECTION_ID_SEQUENTIAL);
    return sequential();
}

SequentialLoaderConfig &LoaderConfiguration::makeSequential(
                                           const SequentialLoaderConfig &value)
{
    return makeWith(&LoaderConfiguration::makeSequential, value);
}

RedirectLoaderConfig &LoaderConfiguration::makeRedirect()
{
    emplaceDefault(e_SELECTION_ID_REDIRECT);
    return redirect();
}

RedirectLoaderConfig &LoaderConfiguration::makeRedirect(
                                             const RedirectLoaderConfig &value)
{
    return makeWith(&LoaderConfiguration::makeRedirect, value);
}

PathConfig &LoaderConfiguration::makeDisk()
{
    emplaceDefault(e_SELECTION_ID_DISK);
    return disk();
}

PathConfig &LoaderConfiguration::makeDisk(const PathConfig &value)
{
    return makeWith(&LoaderConfiguration::makeDisk, value);
}

ArchiveConfig &LoaderConfiguration::makeArchive()
{
    emplaceDefault(e_SELECTION_ID_ARCHIVE);
    return archive();
}

ArchiveConfig &LoaderConfiguration::makeArchive(const ArchiveConfig &value)
{
    return makeWith(&LoaderConfiguration::makeArchive, value);
}

// The accessors do not compare the id. One whose alternative is not held throws
// std::bad_variant_access, but direct() also succeeds while searching is selected, because both
// hold a BundleConfig. Check selectionId() first.
BundleConfig &LoaderConfiguration::direct()
{
    return std::get<BundleConfig>(d_value);
}

const BundleConfig &LoaderConfiguration::direct() const
{
    return std::get<BundleConfig>(d_value);
}

BundleConfig &LoaderConfiguration::searching()
{
    return std::get<BundleConfig>(d_value);
}

const BundleConfig &LoaderConfiguration::searching() const
{
    return std::get<BundleConfig>(d_value);
}

SequentialLoaderConfig &LoaderConfiguration::sequential()
{
    // std::get yields the managed pointer and the star its target. emplaceDefault creates the
    // target together with the selection, so a selected list can be dereferenced.
    return *std::get<kyrma::ManagedPtr<SequentialLoaderConfig>>(d_value);
}

const SequentialLoaderConfig &LoaderConfiguration::sequential() const
{
    return *std::get<kyrma::ManagedPtr<SequentialLoaderConfig>>(d_value);
}

RedirectLoaderConfig &LoaderConfiguration::redirect()
{
    return *std::get<kyrma::ManagedPtr<RedirectLoaderConfig>>(d_value);
}

const RedirectLoaderConfig &LoaderConfiguration::redirect() const
{
    return *std::get<kyrma::ManagedPtr<RedirectLoaderConfig>>(d_value);
}

PathConfig &LoaderConfiguration::disk()
{
    return std::get<PathConfig>(d_value);
}

const PathConfig &LoaderConfiguration::disk() const
{
    return std::get<PathConfig>(d_value);
}

ArchiveConfig &LoaderConfiguration::archive()
{
    return std::get<ArchiveConfig>(d_value);
}

const ArchiveConfig &LoaderConfiguration::archive() const
{
    return std::get<ArchiveConfig>(d_value);
}

int LoaderConfiguration::fromDatum(kemd::DatumError          *error,
                                   kyrma::Allocator          *errorAllocator,
                                   const kemd::Datum         &value,
                                   const meft::ObjectPath    *path,
                                   const meft::UserTypeNamer &namer)
{
    // The conversion works directly on this object, and its return code is passed on unchanged.
    return meft::DatumConversionUtil::convert(error, errorAllocator, this,
                                              value, path, namer);
}

bool operator==(const LoaderConfiguration &lhs, const LoaderConfiguration &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    // The ids are equal here, so each accessor finds its alternative on both sides. Sequential and
    // redirect compare their lists and come back to this operator for nested loaders.
    switch (lhs.selectionId()) {
      case LoaderConfiguration::e_SELECTION_ID_DIRECT:
        return lhs.direct() == rhs.direct();
      case LoaderConfiguration::e_SELECTION_ID_SEARCHING:
        return lhs.searching() == rhs.searching();
      case LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL:
        return lhs.sequential() == rhs.sequential();
      case LoaderConfiguration::e_SELECTION_ID_REDIRECT:
        return lhs.redirect() == rhs.redirect();
      case LoaderConfiguration::e_SELECTION_ID_DISK:
        return lhs.disk() == rhs.disk();
      case LoaderConfiguration::e_SELECTION_ID_ARCHIVE:
        return lhs.archive() == rhs.archive();
    }
    // Two downloading or two undefined configurations are equal, as neither has a value.
    return true;
}

// ---------------------------------------------------------------------------
// LoaderListConfig
// ---------------------------------------------------------------------------

template <class DERIVED, class ELEMENT>
LoaderListConfig<DERIVED, ELEMENT>::LoaderListConfig(kyrma::Allocator *allocator)
: d_items(orDefault(allocator))
{}

template <class DERIVED, class ELEMENT>
LoaderListConfig<DERIVED, ELEMENT>::LoaderListConfig(
                                               const allocator_type &allocator)
: LoaderListConfig(LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

// The vector hands its allocator on to the elements through their allocator_type constructors, so
// a copied list lives in one allocator down to the nested loaders.
template <class DERIVED, class ELEMENT>
LoaderListConfig<DERIVED, ELEMENT>::LoaderListConfig(
                                             const LoaderListConfig &original,
                                             kyrma::Allocator       *allocator)
: d_items(original.d_items, orDefault(allocator))
{}

template <class DERIVED, class ELEMENT>
LoaderListConfig<DERIVED, ELEMENT>::LoaderListConfig(
                                             const LoaderListConfig &original,
                                             const allocator_type   &allocator)
: LoaderListConfig(original,
                   LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

template <class DERIVED, class ELEMENT>
kyrma::Allocator *LoaderListConfig<DERIVED, ELEMENT>::allocator() const
{
    return static_cast<kyrma::Allocator *>(d_items.get_allocator().resource());
}

// Both list types share these members, which are compiled only here; another list type needs its
// own line or fails to link.
template class LoaderListConfig<SequentialLoaderConfig, LoaderConfiguration>;
template class LoaderListConfig<RedirectLoaderConfig, RedirectConfig>;

// ---------------------------------------------------------------------------
// SequentialLoaderConfig
// ---------------------------------------------------------------------------

bool operator==(const SequentialLoaderConfig &lhs,
                const SequentialLoaderConfig &rhs)
{
    // Vector comparison takes order into account: the same loaders in another sequence are a
    // different configuration.
    return lhs.loaders() == rhs.loaders();
}

// ---------------------------------------------------------------------------
// RedirectConfig
// ---------------------------------------------------------------------------

RedirectConfig::RedirectConfig(kyrma::Allocator *allocator)
: d_name(orDefault(allocator))
, d_loader(allocator)
{}

// The redirect list constructs its elements through this form, which is how they come to share the
// allocator of the list.
RedirectConfig::RedirectConfig(const allocator_type &allocator)
: RedirectConfig(LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

RedirectConfig::RedirectConfig(const RedirectConfig &original,
                               kyrma::Allocator     *allocator)
: RedirectConfig(allocator)
{
    *this = original;
}

RedirectConfig::RedirectConfig(const RedirectConfig &original,
                               const allocator_type &allocator)
: RedirectConfig(original, LoaderConfigurationUtil_Imp::allocatorOf(allocator))
{}

RedirectConfig &RedirectConfig::operator=(const RedirectConfig &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    kyrma::Allocator *a    = allocator();
    auto              copy = [a](const std::optional<std::pmr::string> &text) {
        // The allocator must be passed explicitly. A plain copy of the optional would copy the
        // string with the default memory resource instead of the one this object uses.
        return text ? std::optional<std::pmr::string>(std::in_place, *text, a)
                                 : std::optional<std::pmr::string>();
    };
    // The right-hand side may itself lie inside d_loader, in a nested redirect list. All its texts
    // are therefore copied before d_loader is replaced, which could destroy it. Allocation
    // failures in these copies also happen before any member has changed.
    std::pmr::string                name(rhs.d_name, a);
    std::optional<std::pmr::string> version           = copy(rhs.d_version);
    std::optional<std::pmr::string> underlyingName    = copy(rhs.d_underlyingName);
    std::optional<std::pmr::string> underlyingVersion =
                                                  copy(rhs.d_underlyingVersion);
    // Must come after the copies above; from here on only the local strings are used, not rhs.
    d_loader            = rhs.d_loader;
    d_name              = std::move(name);
    d_version           = std::move(version);
    d_underlyingName    = std::move(underlyingName);
    d_underlyingVersion = std::move(underlyingVersion);
    return *this;
}

bool operator==(const RedirectConfig &lhs, const RedirectConfig &rhs)
{
    // Absent and empty optional texts compare as different. The loaders come last, so their
    // recursive comparison runs only when all four texts agree.
    return lhs.name() == rhs.name() && lhs.version() == rhs.version()
           && lhs.underlyingName() == rhs.underlyingName()
           && lhs.underlyingVersion() == rhs.underlyingVersion()
           && lhs.loader() == rhs.loader();
}

// ---------------------------------------------------------------------------
// RedirectLoaderConfig
// ---------------------------------------------------------------------------

bool operator==(const RedirectLoaderConfig &lhs,
                const RedirectLoaderConfig &rhs)
{
    // Order matters here as well, since the lists are compared element by element.
    return lhs.redirects() == rhs.redirects();
}

// ---------------------------------------------------------------------------
// The print and datum forms of each value type
// ---------------------------------------------------------------------------

namespace {

// Whether TYPE is a choice (else a sequence of attributes).
template <class TYPE>
constexpr bool k_IS_CHOICE = std::is_base_of_v<LoaderChoiceConfig<TYPE>, TYPE>;

// Prints each attribute, or the selection, that the visiting operations
// hand over, one a line: a value by its own form, a selection without value
// by its name alone.
class LinePrinter {
  public:
    // Keeps a reference only, so the printer must outlive this object; print declares it first for
    // that reason.
    explicit LinePrinter(const kemb::Printer &printer) : d_printer(printer) {}

    template <class TYPE>
    int operator()(const TYPE *value, const char *name)
    {
        d_printer.printAttribute(name, *value);
        return 0;
    }

    // Chosen over the template for std::monostate, which has no printed form of its own. A bundle
    // that selects memory thus prints the single line "memory".
    int operator()(const std::monostate *, const char *name)
    {
        d_printer.printIndentation();
        d_printer.stream() << name;
        kemb::PrintUtil::endLine(d_printer.stream(), d_printer.spacesPerLevel());
        return 0;
    }

  private:
    const kemb::Printer &d_printer;
};

// Adds each attribute that `manipulateAttributes` hands over to a map in
// its datum form: a text as a string, an absent optional text as null, an
// array as an array of the elements' forms.
class AttributeWriter {
  public:
    explicit AttributeWriter(MapWriter *writer) : d_writer_p(writer) {}

    // Overload resolution picks the form for each attribute: plain and optional texts match
    // exactly, arrays match the more specialized template, and the rest fall to the last overload,
    // which requires a toDatum member. Without the first three, texts and arrays would end up
    // there and fail to compile.
    int operator()(const std::pmr::string *text, const char *name)
    {
        return d_writer_p->addText(name, *text);
    }

    int operator()(const std::optional<std::pmr::string> *text,
                   const char                            *name)
    {
        return d_writer_p->addOptionalText(name, *text);
    }

    template <class TYPE>
    int operator()(const std::pmr::vector<TYPE> *array, const char *name)
    {
        return d_writer_p->addArray(name, *array);
    }

    // A redirect's loader takes this way, so its complete nested map is built before the entry is
    // added to the redirect's own map.
    template <class TYPE>
    int operator()(const TYPE *value, const char *name)
    {
        return d_writer_p->addValue(name, *value);
    }

  private:
    MapWriter *d_writer_p;
};

// Writes the datum form of the selection that `manipulateSelection` hands
// over.
class SelectionWriter {
  public:
    SelectionWriter(kemd::Datum *result, kyrma::Allocator *allocator)
    : d_result_p(result)
    , d_allocator_p(allocator)
    {}

    template <class TYPE>
    int operator()(const TYPE *value, const char *name)
    {
        return choiceToDatum(d_result_p, d_allocator_p, name, value);
    }

    int operator()(const std::monostate *, const char *name)
    {
        // PathConfig only supplies a type with a toDatum member, as none can be deduced from
        // nullptr. With a null value no PathConfig is ever read, and the selection is written as
        // an empty map under its name.
        return choiceToDatum<PathConfig>(d_result_p, d_allocator_p, name,
                                         nullptr);
    }

  private:
    kemd::Datum      *d_result_p;
    kyrma::Allocator *d_allocator_p;
};

// The visiting operations are written once, for the datum readers, and
// take a modifiable value; the print and datum forms only read through
// them.
template <class TYPE, class MANIPULATOR>
int visit(const TYPE &value, MANIPULATOR &manipulator)
{
    // if constexpr compiles only the branch that fits, so a sequence need not have
    // manipulateSelection, nor a choice manipulateAttributes. A manipulator passed here must not
    // write through what it receives: the object may really be const, and changing it would be
    // undefined behaviour.
    if constexpr (k_IS_CHOICE<TYPE>) {
        return const_cast<TYPE &>(value).manipulateSelection(manipulator);
    }
    else {
        return const_cast<TYPE &>(value).manipulateAttributes(manipulator);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// LoaderValueConfig
// ---------------------------------------------------------------------------

template <class DERIVED>
std::ostream &LoaderValueConfig<DERIVED>::print(std::ostream &stream,
                                                int           level,
                                                int           spacesPerLevel) const
{
    const DERIVED &value = static_cast<const DERIVED &>(*this);
    kemb::Printer  printer(&stream, level, spacesPerLevel);
    printer.start();
    LinePrinter lines(printer);
    // LinePrinter itself returns 0 in both overloads, so a nonzero code can only come from the
    // visiting operation.
    if (visit(value, lines) != 0) {
        // Only a choice without selection hands nothing over.
        stream << "SELECTION UNDEFINED\n";
    }
    printer.end();
    return stream;
}

template <class DERIVED>
int LoaderValueConfig<DERIVED>::toDatum(kemd::Datum      *result,
                                        kyrma::Allocator *allocator) const
{
    const DERIVED &value = static_cast<const DERIVED &>(*this);
    if constexpr (k_IS_CHOICE<DERIVED>) {
        // Handled before visiting, because a visit without a selection reports failure, whereas
        // the datum form of an undefined choice is a successful empty map. The empty name asks
        // choiceToDatum for exactly that.
        if (value.selectionId() < 0) {
            return choiceToDatum<PathConfig>(result, allocator, "", nullptr);
        }
        SelectionWriter writer(result, allocator);
        return visit(value, writer);
    }
    else {
        // The attribute count sizes the map. Attributes are written in the order in which
        // manipulateAttributes hands them over, and the first failing code ends up nested by one
        // level.
        return sequenceToDatum(result, allocator, DERIVED::k_NUM_ATTRIBUTES,
                               [&](MapWriter *map) {
            AttributeWriter writer(map);
            return visit(value, writer);
        });
    }
}

// print and toDatum are defined only in this file, so every value type needs a line here. They
// stand at the end because the definitions above and the helpers they use must be known first.
template class LoaderValueConfig<PathConfig>;
template class LoaderValueConfig<ArchiveConfig>;
template class LoaderValueConfig<BundleConfig>;
template class LoaderValueConfig<LoaderConfiguration>;
template class LoaderValueConfig<SequentialLoaderConfig>;
template class LoaderValueConfig<RedirectConfig>;
template class LoaderValueConfig<RedirectLoaderConfig>;

}  // namespace gaxt
