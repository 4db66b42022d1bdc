#ifndef INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSEERROR
#define INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSEERROR

// Message type `ResolveConfigurationResponseError` of the resolution service.
// The service's error answer to a configuration resolution: a text or a
// structured error.
//
// A choice of the codec type protocol (kofber_codectype.h): at most one
// selection, by id (-1: none); `k_SELECTION_INFO` gives each selection's
// id (its tag on the wire), name and formatting mode.  Making a selection
// destroys the previous one and default-constructs the new one; a choice
// without selection prints "SELECTION UNDEFINED" and a newline.
//
// Allocator-aware: members use the allocator given at construction
// (optional values made by a decoder use the default allocator).
// Thread safety: a value; one thread at a time per object.
//
//   corvane::ResolveConfigurationResponseError value(allocator);
//   value.makeGeneric();  value.print(stream, 0, -1);

#include <corvane_resolutionerror.h>
#include <corvane_messageutil.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <variant>

namespace kyrma {
class Allocator;
}

namespace corvane {

class ResolveConfigurationResponseError {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;

    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_GENERIC = 0,
        e_SELECTION_ID_RESOLUTION = 1
    };

    static constexpr int k_NUM_SELECTIONS = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    // The information of the selection with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupSelectionInfo(int id);
    static const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                         int nameLength);

    // No selection.
    explicit ResolveConfigurationResponseError(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveConfigurationResponseError(const allocator_type &allocator);
    ResolveConfigurationResponseError(const ResolveConfigurationResponseError &original,
                                      kyrma::Allocator *basicAllocator = nullptr);
    ResolveConfigurationResponseError(const ResolveConfigurationResponseError &original, const allocator_type &allocator);
    ResolveConfigurationResponseError(ResolveConfigurationResponseError &&original) noexcept = default;
    ResolveConfigurationResponseError(ResolveConfigurationResponseError &&original, const allocator_type &allocator);
    ~ResolveConfigurationResponseError();

    // Copies the selection of `rhs` into this choice's allocator.
    ResolveConfigurationResponseError &operator=(const ResolveConfigurationResponseError &rhs);
    ResolveConfigurationResponseError &operator=(ResolveConfigurationResponseError &&rhs);

    // Back to no selection.
    void reset();

    // The id of the current selection, e_SELECTION_ID_UNDEFINED for none.
    int selectionId() const { return int(d_selection.index()) - 1; }

    // Makes the selection `id` (or named `name`), at its default: 0, or
    // -1 (nothing changed) when there is no such selection.
    int makeSelection(int id);
    int makeSelection(const char *name, int nameLength);

    // Destroys the current selection and makes the named one, at its
    // default or a copy of `value`; returns it.
    std::pmr::string &makeGeneric();
    std::pmr::string &makeGeneric(const std::pmr::string &value);
    ResolutionError &makeResolution();
    ResolutionError &makeResolution(const ResolutionError &value);

    // The codec walk: `visitor(selection, info)` on the current selection;
    // -1 without selection.
    template <class VISITOR>
    int manipulateSelection(VISITOR &&visitor);
    template <class VISITOR>
    int accessSelection(VISITOR &&visitor) const;

    // The current selection.  Requires: it is the named one.
    std::pmr::string &generic() { return std::get<1>(d_selection); }
    ResolutionError &resolution() { return std::get<2>(d_selection); }
    const std::pmr::string &generic() const { return std::get<1>(d_selection); }
    const ResolutionError &resolution() const { return std::get<2>(d_selection); }

    // Whether the named selection, or none, is current.
    bool isGenericValue() const { return selectionId() == e_SELECTION_ID_GENERIC; }
    bool isResolutionValue() const { return selectionId() == e_SELECTION_ID_RESOLUTION; }
    bool isUndefinedValue() const { return selectionId() == e_SELECTION_ID_UNDEFINED; }

    // The name of the current selection, null for none.
    const char *selectionName() const;

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return d_allocator; }

  private:
    // Copies (or moves) the selection of `other` in.
    void assign(const ResolveConfigurationResponseError &other);
    void assign(ResolveConfigurationResponseError &&other);

    allocator_type d_allocator;
    std::variant<std::monostate, std::pmr::string, ResolutionError> d_selection;
};

// Whether the two values are the same.
bool operator==(const ResolveConfigurationResponseError &lhs, const ResolveConfigurationResponseError &rhs);
inline bool operator!=(const ResolveConfigurationResponseError &lhs, const ResolveConfigurationResponseError &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationResponseError &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolveConfigurationResponseError::manipulateSelection(VISITOR &&visitor)
{
    switch (selectionId()) {
      case e_SELECTION_ID_GENERIC:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_RESOLUTION:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveConfigurationResponseError::accessSelection(VISITOR &&visitor) const
{
    switch (selectionId()) {
      case e_SELECTION_ID_GENERIC:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_RESOLUTION:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

}  // namespace corvane

#endif
