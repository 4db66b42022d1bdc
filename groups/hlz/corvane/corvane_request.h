#ifndef INCLUDED_CORVANE_REQUEST
#define INCLUDED_CORVANE_REQUEST

// Message type `Request` of the resolution service.  What the host sends to
// the resolution service.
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
//   corvane::Request value(allocator);
//   value.makeResolveContent();  value.print(stream, 0, -1);

#include <corvane_resolveconfigurationrequest.h>
#include <corvane_resolvecontentrequest.h>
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

class Request {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;

    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_RESOLVE_CONTENT = 0,
        e_SELECTION_ID_RESOLVE_CONFIGURATION = 1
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
    explicit Request(kyrma::Allocator *basicAllocator = nullptr);
    explicit Request(const allocator_type &allocator);
    Request(const Request &original,
            kyrma::Allocator *basicAllocator = nullptr);
    Request(const Request &original, const allocator_type &allocator);
    Request(Request &&original) noexcept = default;
    Request(Request &&original, const allocator_type &allocator);
    ~Request();

    // Copies the selection of `rhs` into this choice's allocator.
    Request &operator=(const Request &rhs);
    Request &operator=(Request &&rhs);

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
    ResolveContentRequest &makeResolveContent();
    ResolveContentRequest &makeResolveContent(const ResolveContentRequest &value);
    ResolveConfigurationRequest &makeResolveConfiguration();
    ResolveConfigurationRequest &makeResolveConfiguration(const ResolveConfigurationRequest &value);

    // The codec walk: `visitor(selection, info)` on the current selection;
    // -1 without selection.
    template <class VISITOR>
    int manipulateSelection(VISITOR &&visitor);
    template <class VISITOR>
    int accessSelection(VISITOR &&visitor) const;

    // The current selection.  Requires: it is the named one.
    ResolveContentRequest &resolveContent() { return std::get<1>(d_selection); }
    ResolveConfigurationRequest &resolveConfiguration() { return std::get<2>(d_selection); }
    const ResolveContentRequest &resolveContent() const { return std::get<1>(d_selection); }
    const ResolveConfigurationRequest &resolveConfiguration() const { return std::get<2>(d_selection); }

    // Whether the named selection, or none, is current.
    bool isResolveContentValue() const { return selectionId() == e_SELECTION_ID_RESOLVE_CONTENT; }
    bool isResolveConfigurationValue() const { return selectionId() == e_SELECTION_ID_RESOLVE_CONFIGURATION; }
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
    void assign(const Request &other);
    void assign(Request &&other);

    allocator_type d_allocator;
    std::variant<std::monostate, ResolveContentRequest, ResolveConfigurationRequest> d_selection;
};

// Whether the two values are the same.
bool operator==(const Request &lhs, const Request &rhs);
inline bool operator!=(const Request &lhs, const Request &rhs)
{
    return !(lhs == rhs);
}

// `value.print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const Request &value);

// ==========================================================================
//                         inline definitions
// ==========================================================================

template <class VISITOR>
int Request::manipulateSelection(VISITOR &&visitor)
{
    switch (selectionId()) {
      case e_SELECTION_ID_RESOLVE_CONTENT:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_RESOLVE_CONFIGURATION:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

template <class VISITOR>
int Request::accessSelection(VISITOR &&visitor) const
{
    switch (selectionId()) {
      case e_SELECTION_ID_RESOLVE_CONTENT:
        return visitor(std::get<1>(d_selection), k_SELECTION_INFO[0]);
      case e_SELECTION_ID_RESOLVE_CONFIGURATION:
        return visitor(std::get<2>(d_selection), k_SELECTION_INFO[1]);
      default:
        return -1;
    }
}

}  // namespace corvane

#endif
