#ifndef INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSE
#define INCLUDED_CORVANE_RESOLVECONFIGURATIONRESPONSE

// Message type `ResolveConfigurationResponse` of the resolution service.  The
// answer to a configuration resolution: a value or an error.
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
//   corvane::ResolveConfigurationResponse value(allocator);
//   value.makeValue();  value.print(stream, 0, -1);

#include <corvane_resolveconfigurationresponseerror.h>
#include <corvane_resolveconfigurationresponsevalue.h>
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

class ResolveConfigurationResponse {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;

    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_VALUE = 0,
        e_SELECTION_ID_ERROR = 1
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
    explicit ResolveConfigurationResponse(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolveConfigurationResponse(const allocator_type &allocator);
    ResolveConfigurationResponse(const ResolveConfigurationResponse &original,
                                 kyrma::Allocator *basicAllocator = nullptr);
    ResolveConfigurationResponse(const ResolveConfigurationResponse &original, const allocator_type &allocator);
    ResolveConfigurationResponse(ResolveConfigurationResponse &&original) noexcept = default;
    ResolveConfigurationResponse(ResolveConfigurationResponse &&original, const allocator_type &allocator);
    ~ResolveConfigurationResponse();

    // Copies the selection of `rhs` into this choice's allocator.
    ResolveConfigurationResponse &operator=(const ResolveConfigurationResponse &rhs);
    ResolveConfigurationResponse &operator=(ResolveConfigurationResponse &&rhs);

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
    ResolveConfigurationResponseValue &makeValue();
    ResolveConfigurationResponseValue &makeValue(const ResolveConfigurationResponseValue &value);
    ResolveConfigurationResponseError &makeError();
    ResolveConfigurationResponseError &makeError(const ResolveConfigurationResponseError &value);

    // The codec walk: `visitor(selection, info)` on the current selection;
    // -1 without selection.
    template <class VISITOR>
    int manipulateSelection(VISITOR &&visitor);
    template <class VISITOR>
    int accessSelection(VISITOR &&visitor) const;

    // The current selection.  Requires: it is the named one.
    ResolveConfigurationResponseValue &value() { return std::get<1>(d_selection); }
    ResolveConfigurationResponseError &error() { return std::get<2>(d_selection); }
    const ResolveConfigurationResponseValue &value() const { return std::get<1>(d_selection); }
    const ResolveConfigurationResponseError &error() const { return std::get<2>(d_selection); }

    // Whether the named selection, or none, is current.
    bool isValueValue() const { return selectionId() == e_SELECTION_ID_VALUE; }
    bool isErrorValue() const { return selectionId() == e_SELECTION_ID_ERROR; }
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
    void assign(const ResolveConfigurationResponse &other);
    void assign(ResolveConfigurationResponse &&other);

    allocator_type d_allocator;
    std::variant<std::monostate, ResolveConfigurationResponseValue, ResolveConfigurationResponseError> d_selection;
};

// Whether the two values are the same.
bool operator==(const ResolveConfigurationResponse &lhs, const ResolveConfigurationResponse &rhs);
inline bool operator!=(const ResolveConfigurationResponse &lhs, const ResolveConfigurationResponse &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationResponse &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int ResolveConfigurationResponse::manipulateSelection(VISITOR &&visitor)
{
    switch (selectionId()) {
      case e_SELECTION_ID_VALUE:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_ERROR:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

template <class VISITOR>
int ResolveConfigurationResponse::accessSelection(VISITOR &&visitor) const
{
    switch (selectionId()) {
      case e_SELECTION_ID_VALUE:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_ERROR:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

}  // namespace corvane

#endif
