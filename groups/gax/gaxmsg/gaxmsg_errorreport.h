#ifndef INCLUDED_GAXMSG_ERRORREPORT
#define INCLUDED_GAXMSG_ERRORREPORT

// The message types of the error-report service: the `Request` choice (one
// alternative per operation of the service) and the sequences, arrays and
// the `ErrorSource` enumeration it is made of.  The error reporter only
// sends `ReportError`, but every type can be encoded, printed, copied and
// reset.
//
// Every type is a value type holding its allocator; strings, arrays and
// nested values use it, and copying copies deeply into the target's
// allocator.  Each answers the codec type protocol (kofber_codectype.h):
// attribute tables in schema order (id, element name, formatting mode) and
// accessors by id, so that the codecs can walk it.  Optional members are
// `std::optional` and are left out of an encoding when absent.
//
// `print(stream, level, spacesPerLevel)` writes the bracketed form: a
// negative level leaves the first line unindented, a negative
// spacesPerLevel puts everything on one line.  `Request::print` always
// writes the multi-line form with four spaces per level.
//
// Thread safety: distinct objects on distinct threads; const use of one
// object from several threads.
//
//   gaxmsg::Request request(allocator);
//   request.makeReportError().context().source = gaxmsg::ErrorSource::e_CLIENT;
//   request.print(std::cout, 0, 4);

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemt_datetimetz.h>

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace gaxmsg {

using kofber::MemberInfo;

typedef std::pmr::polymorphic_allocator<char> MessageAllocator;

// Where an error was met.
struct ErrorSource {
    enum Value { e_CLIENT = 1, e_SERVER = 2 };

    // "CLIENT" or "SERVER"; null for another value.
    static const char *toString(Value value);
    // 0 with `*result` set, or -1 for an unknown number or name.
    static int fromInt(Value *result, int number);
    static int fromString(Value *result, const char *name, int length);
};

// The by-id and by-name operations of a sequence, over the derived type's
// static `each` (every member in id order with its row of `k_INFO`).
template <class D>
class MessageSequence {
  public:
    static constexpr int k_CODEC_CATEGORY =
                                       kofber::CodecCategory::e_SEQUENCE;

    template <class V>
    int manipulateAttributes(V &&v) { return D::each(self(), v); }
    template <class V>
    int accessAttributes(V &&v) const { return D::each(self(), v); }

    template <class V>
    int manipulateAttribute(V &&v, int id)
    {
        return byId(self(), v, id);
    }
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        const MemberInfo *info = lookupAttributeInfo(name, length);
        return info ? byId(self(), v, info->id) : -1;
    }
    template <class V>
    int accessAttribute(V &&v, int id) const
    {
        return byId(self(), v, id);
    }

    static const MemberInfo *lookupAttributeInfo(int id)
    {
        for (const MemberInfo &i : D::k_INFO) {
            if (i.id == id) {
                return &i;
            }
        }
        return nullptr;
    }
    static const MemberInfo *lookupAttributeInfo(const char *name, int length)
    {
        for (const MemberInfo &i : D::k_INFO) {
            if (i.nameLength == length
                && std::memcmp(i.name, name, length) == 0) {
                return &i;
            }
        }
        return nullptr;
    }

    // Back to the default value.
    void reset()
    {
        D::each(self(), [](auto &m, const MemberInfo &) {
            kofber::CodecTypeUtil::reset(&m);
            return 0;
        });
        self().resetDefaults();
    }

  protected:
    void resetDefaults() {}

    // `f(field, D::k_INFO[i])` for the i-th of `fields`, in order, stopping
    // at the first non-zero result (returned): the body of `D::each`.
    template <class F, class... FIELDS>
    static int walk(F &f, FIELDS &...fields)
    {
        int         rc = 0;
        std::size_t i  = 0;
        (void)((0 == (rc = f(fields, D::k_INFO[i++]))) && ...);
        return rc;
    }

  private:
    template <class S, class V>
    static int byId(S &s, V &v, int id)
    {
        bool      found = false;
        const int rc    = D::each(s, [&](auto &m, const MemberInfo &i) {
            if (i.id != id) {
                return 0;
            }
            found = true;
            return v(m, i);
        });
        return found ? rc : -1;
    }

    D       &self() { return static_cast<D &>(*this); }
    const D &self() const { return static_cast<const D &>(*this); }
};

struct Bundle : MessageSequence<Bundle> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "Bundle";
    static const MemberInfo     k_INFO[3];

    std::pmr::string name;
    std::pmr::string version;
    std::pmr::string hash;

    explicit Bundle(kyrma::Allocator *allocator = nullptr);
    explicit Bundle(const allocator_type &allocator);
    Bundle(const Bundle &original, const allocator_type &allocator = {});
    Bundle(Bundle &&original) noexcept = default;
    Bundle &operator=(const Bundle &) = default;
    Bundle &operator=(Bundle &&)      = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.name, s.version, s.hash);
    }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return name.get_allocator(); }
};

struct Field : MessageSequence<Field> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "Field";
    static const MemberInfo     k_INFO[2];

    std::pmr::string name;
    std::pmr::string value;

    explicit Field(kyrma::Allocator *allocator = nullptr);
    explicit Field(const allocator_type &allocator);
    Field(const Field &original, const allocator_type &allocator = {});
    Field(Field &&original) noexcept = default;
    Field &operator=(const Field &) = default;
    Field &operator=(Field &&)      = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.name, s.value);
    }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return name.get_allocator(); }
};

struct Filter : MessageSequence<Filter> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "Filter";
    static const MemberInfo     k_INFO[2];

    int  filterValue = 0;
    bool negate      = false;

    explicit Filter(kyrma::Allocator * = nullptr) {}
    explicit Filter(const allocator_type &) {}
    Filter(const Filter &original, const allocator_type & = {})
    : filterValue(original.filterValue), negate(original.negate) {}
    Filter &operator=(const Filter &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.filterValue, s.negate);
    }
    std::ostream &print(std::ostream &stream, int level, int spaces) const;
};

struct StackFrame : MessageSequence<StackFrame> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "StackFrame";
    static const MemberInfo     k_INFO[6];

    int                             lineNumber   = 0;
    int                             columnNumber = 0;
    std::optional<std::pmr::string> bundle;
    std::optional<std::pmr::string> fileName;
    std::optional<std::pmr::string> functionName;
    std::optional<Bundle>           bundleId;

    explicit StackFrame(kyrma::Allocator *allocator = nullptr);
    explicit StackFrame(const allocator_type &allocator);
    StackFrame(const StackFrame     &original,
               const allocator_type &allocator = {});
    StackFrame(StackFrame &&original) noexcept;
    StackFrame &operator=(const StackFrame &rhs);
    StackFrame &operator=(StackFrame &&rhs);

    // Makes an optional string present (empty), in this frame's allocator.
    std::pmr::string &make(std::optional<std::pmr::string> *member);

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.lineNumber, s.columnNumber, s.bundle, s.fileName,
                       s.functionName, s.bundleId);
    }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
};

struct Context : MessageSequence<Context> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "Context";
    static const MemberInfo     k_INFO[10];

    int                             uuid    = 0;
    int                             machine = 0;
    ErrorSource::Value              source  = ErrorSource::e_CLIENT;
    std::optional<std::pmr::string> applicationId;
    std::optional<std::pmr::string> loadedBundles;
    std::optional<std::pmr::string> connectedMachine;
    std::optional<std::pmr::string> entryPoint;
    std::optional<std::pmr::string> bundleVersion;
    std::pmr::vector<Field>         userFields;
    std::pmr::vector<Bundle>        bundles;

    explicit Context(kyrma::Allocator *allocator = nullptr);
    explicit Context(const allocator_type &allocator);
    Context(const Context &original, const allocator_type &allocator = {});
    Context(Context &&original) noexcept = default;
    Context &operator=(const Context &) = default;
    Context &operator=(Context &&)      = default;

    // Sets an optional string, in this context's allocator.
    void set(std::optional<std::pmr::string> *member, std::string_view text);

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.uuid, s.machine, s.source, s.applicationId,
                       s.loadedBundles, s.connectedMachine, s.entryPoint,
                       s.bundleVersion, s.userFields, s.bundles);
    }
    void resetDefaults() { source = ErrorSource::e_CLIENT; }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return userFields.get_allocator(); }
};

struct FilterRequest : MessageSequence<FilterRequest> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "FilterRequest";
    static const MemberInfo     k_INFO[8];

    std::optional<kemt::DatetimeTz> startDate;
    std::optional<kemt::DatetimeTz> endDate;
    std::optional<Filter>           issueId;
    std::optional<Filter>           uuid;
    std::optional<Filter>           serial;
    std::optional<Filter>           firm;
    std::optional<std::pmr::string> machineType;
    std::optional<int>              plimId;

    explicit FilterRequest(kyrma::Allocator *allocator = nullptr);
    explicit FilterRequest(const allocator_type &allocator);
    FilterRequest(const FilterRequest  &original,
                  const allocator_type &allocator = {});
    FilterRequest &operator=(const FilterRequest &rhs);

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.startDate, s.endDate, s.issueId, s.uuid, s.serial,
                       s.firm, s.machineType, s.plimId);
    }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type d_allocator;
};

struct ReportErrorRequest : MessageSequence<ReportErrorRequest> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "ReportErrorRequest";
    static const MemberInfo     k_INFO[6];

    Context                      context;
    std::pmr::string             message;
    std::pmr::string             stack;
    std::pmr::string             module;
    std::pmr::string             type;
    std::pmr::vector<StackFrame> fullStack;

    explicit ReportErrorRequest(kyrma::Allocator *allocator = nullptr);
    explicit ReportErrorRequest(const allocator_type &allocator);
    ReportErrorRequest(const ReportErrorRequest &original,
                       const allocator_type     &allocator = {});
    ReportErrorRequest(ReportErrorRequest &&) noexcept = default;
    ReportErrorRequest &operator=(const ReportErrorRequest &) = default;
    ReportErrorRequest &operator=(ReportErrorRequest &&)      = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.context, s.message, s.stack, s.module, s.type,
                       s.fullStack);
    }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return message.get_allocator(); }
};

// The script-error report of the service; the type's name is spelled as
// the service spells it.
struct ReporJSErrorRequest : MessageSequence<ReporJSErrorRequest> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "ReporJSErrorRequest";
    static const MemberInfo     k_INFO[5];

    Context                      context;
    std::pmr::string             message;
    std::pmr::string             stack;
    std::pmr::string             module;
    std::pmr::vector<StackFrame> fullStack;

    explicit ReporJSErrorRequest(kyrma::Allocator *allocator = nullptr);
    explicit ReporJSErrorRequest(const allocator_type &allocator);
    ReporJSErrorRequest(const ReporJSErrorRequest &original,
                        const allocator_type      &allocator = {});
    ReporJSErrorRequest(ReporJSErrorRequest &&) noexcept = default;
    ReporJSErrorRequest &operator=(const ReporJSErrorRequest &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.context, s.message, s.stack, s.module, s.fullStack);
    }
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return message.get_allocator(); }
};

// The two requests made of one `FilterRequest`, told apart by type name.
template <const char *NAME>
struct FilteredRequest : MessageSequence<FilteredRequest<NAME>> {
    typedef MessageAllocator allocator_type;
    static constexpr const char *k_TYPE_NAME = NAME;
    static const MemberInfo      k_INFO[1];

    FilterRequest filterRequest;

    explicit FilteredRequest(kyrma::Allocator *allocator = nullptr)
    : filterRequest(allocator) {}
    explicit FilteredRequest(const allocator_type &allocator)
    : filterRequest(allocator) {}
    FilteredRequest(const FilteredRequest &original,
                    const allocator_type  &allocator = {})
    : filterRequest(original.filterRequest, allocator) {}
    FilteredRequest &operator=(const FilteredRequest &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return FilteredRequest::walk(f, s.filterRequest);
    }
    std::ostream &print(std::ostream &stream, int level, int spaces) const;
};

extern const char k_GET_CRASH_SCAN_ISSUES_REQUEST[];
extern const char k_GET_EVENTS_FOR_ISSUE_REQUEST[];
typedef FilteredRequest<k_GET_CRASH_SCAN_ISSUES_REQUEST>
                                                     GetCrashScanIssuesRequest;
typedef FilteredRequest<k_GET_EVENTS_FOR_ISSUE_REQUEST>
                                                      GetEventsForIssueRequest;

struct GetEventDataRequest : MessageSequence<GetEventDataRequest> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "GetEventDataRequest";
    static const MemberInfo     k_INFO[1];

    int eventId = 0;

    explicit GetEventDataRequest(kyrma::Allocator * = nullptr) {}
    explicit GetEventDataRequest(const allocator_type &) {}
    GetEventDataRequest(const GetEventDataRequest &original,
                        const allocator_type & = {})
    : eventId(original.eventId) {}
    GetEventDataRequest &operator=(const GetEventDataRequest &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.eventId);
    }
    std::ostream &print(std::ostream &stream, int level, int spaces) const;
};

struct AddNoteRequest : MessageSequence<AddNoteRequest> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "AddNoteRequest";
    static const MemberInfo     k_INFO[2];

    int              issueId = 0;
    std::pmr::string noteText;

    explicit AddNoteRequest(kyrma::Allocator *allocator = nullptr);
    explicit AddNoteRequest(const allocator_type &allocator);
    AddNoteRequest(const AddNoteRequest &original,
                   const allocator_type &allocator = {});
    AddNoteRequest &operator=(const AddNoteRequest &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.issueId, s.noteText);
    }
    std::ostream &print(std::ostream &stream, int level, int spaces) const;
};

// The two requests made of an issue id and a second number.
template <const char *NAME, const char *SECOND, int LENGTH>
struct IssueNumberRequest
: MessageSequence<IssueNumberRequest<NAME, SECOND, LENGTH>> {
    typedef MessageAllocator allocator_type;
    static constexpr const char *k_TYPE_NAME = NAME;
    static const MemberInfo      k_INFO[2];

    int issueId = 0;
    int second  = 0;  // "tkvrNumber" or "linkedIssue"

    explicit IssueNumberRequest(kyrma::Allocator * = nullptr) {}
    explicit IssueNumberRequest(const allocator_type &) {}
    IssueNumberRequest(const IssueNumberRequest &original,
                       const allocator_type & = {})
    : issueId(original.issueId), second(original.second) {}
    IssueNumberRequest &operator=(const IssueNumberRequest &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return IssueNumberRequest::walk(f, s.issueId, s.second);
    }
    std::ostream &print(std::ostream &stream, int level, int spaces) const;
};

extern const char k_UPDATE_TKVR_REQUEST[];
extern const char k_TKVR_NUMBER[];
extern const char k_UPDATE_LINKED_ISSUE_REQUEST[];
extern const char k_LINKED_ISSUE[];
typedef IssueNumberRequest<k_UPDATE_TKVR_REQUEST, k_TKVR_NUMBER, 10>
                                                             UpdateTkvrRequest;
typedef IssueNumberRequest<k_UPDATE_LINKED_ISSUE_REQUEST, k_LINKED_ISSUE, 11>
                                                      UpdateLinkedIssueRequest;

struct DecodeJSErrorRequest : MessageSequence<DecodeJSErrorRequest> {
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "DecodeJSErrorRequest";
    static const MemberInfo     k_INFO[1];

    std::pmr::vector<StackFrame> stackFrames;

    explicit DecodeJSErrorRequest(kyrma::Allocator *allocator = nullptr);
    explicit DecodeJSErrorRequest(const allocator_type &allocator);
    DecodeJSErrorRequest(const DecodeJSErrorRequest &original,
                         const allocator_type       &allocator = {});
    DecodeJSErrorRequest &operator=(const DecodeJSErrorRequest &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return walk(f, s.stackFrames);
    }
    std::ostream &print(std::ostream &stream, int level, int spaces) const;
};

// The request sent to the error-report service: one of nine operations,
// or none ("undefined", selection id -1) until one is selected.
class Request {
  public:
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;
    typedef MessageAllocator allocator_type;
    static constexpr const char k_TYPE_NAME[] = "Request";
    static const MemberInfo     k_INFO[9];

    enum {
        e_SELECTION_ID_UNDEFINED                   = -1,
        e_SELECTION_ID_REPORT_ERROR                = 0,
        e_SELECTION_ID_REPORT_JS_ERROR             = 1,
        e_SELECTION_ID_GET_CRASH_SCAN_ISSUES       = 2,
        e_SELECTION_ID_GET_EVENTS_FOR_ISSUE        = 3,
        e_SELECTION_ID_GET_EVENT_DATA              = 4,
        e_SELECTION_ID_ADD_NOTE                    = 5,
        e_SELECTION_ID_UPDATE_TKVR                 = 6,
        e_SELECTION_ID_UPDATE_LINKED_ISSUE         = 7,
        e_SELECTION_ID_DECODE_JS_ERROR             = 8
    };

    explicit Request(kyrma::Allocator *allocator = nullptr);
    explicit Request(const allocator_type &allocator);
    Request(const Request &original, const allocator_type &allocator = {});
    Request &operator=(const Request &rhs);

    // -1 when nothing is selected.
    int selectionId() const { return int(d_selection.index()) - 1; }

    // Destroys the current selection and selects a default value of
    // `id`; 0, or -1 for an unknown id (the request is then undefined).
    int makeSelection(int id);
    int makeSelection(const char *name, int length);
    void reset() { d_selection.emplace<0>(); }

    ReportErrorRequest &makeReportError();
    ReportErrorRequest &reportError() { return std::get<1>(d_selection); }
    const ReportErrorRequest &reportError() const
    {
        return std::get<1>(d_selection);
    }
    template <class T>
    T &selection() { return std::get<T>(d_selection); }
    template <class T>
    const T &selection() const { return std::get<T>(d_selection); }

    template <class V>
    int manipulateSelection(V &&v)
    {
        return visitSelection(d_selection, v);
    }
    template <class V>
    int accessSelection(V &&v) const
    {
        return visitSelection(d_selection, v);
    }
    static const MemberInfo *lookupSelectionInfo(int id);
    static const MemberInfo *lookupSelectionInfo(const char *name, int length);

    // Always the multi-line form with four spaces per level at level 0.
    std::ostream  &print(std::ostream &stream, int level, int spaces) const;
    allocator_type get_allocator() const { return d_allocator; }

  private:
    typedef std::variant<std::monostate,
                         ReportErrorRequest,
                         ReporJSErrorRequest,
                         GetCrashScanIssuesRequest,
                         GetEventsForIssueRequest,
                         GetEventDataRequest,
                         AddNoteRequest,
                         UpdateTkvrRequest,
                         UpdateLinkedIssueRequest,
                         DecodeJSErrorRequest>
        Selection;

    template <class S, class V>
    static int visitSelection(S &selection, V &v)
    {
        if (selection.index() == 0) {
            return -1;
        }
        return std::visit(
            [&](auto &value) -> int {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                             std::monostate>) {
                    return -1;
                }
                else {
                    return v(value, k_INFO[selection.index() - 1]);
                }
            },
            selection);
    }

    allocator_type d_allocator;
    Selection      d_selection;
};

template <const char *NAME>
const MemberInfo FilteredRequest<NAME>::k_INFO[1] = {
    {0, "filterRequest", 13, "", kofber::FormattingMode::e_DEFAULT}};

template <const char *NAME, const char *SECOND, int LENGTH>
const MemberInfo IssueNumberRequest<NAME, SECOND, LENGTH>::k_INFO[2] = {
    {0, "issueId", 7, "", kofber::FormattingMode::e_DEC},
    {1, SECOND, LENGTH, "", kofber::FormattingMode::e_DEC}};

}  // namespace gaxmsg

template <>
struct kofber::CodecEnumTraits<gaxmsg::ErrorSource::Value> {
    typedef gaxmsg::ErrorSource::Value Value;
    static int  toInt(Value value) { return int(value); }
    static int  fromInt(Value *result, int number)
    {
        return gaxmsg::ErrorSource::fromInt(result, number);
    }
    static const char *toString(Value value)
    {
        return gaxmsg::ErrorSource::toString(value);
    }
    static int fromString(Value *result, const char *name, int length)
    {
        return gaxmsg::ErrorSource::fromString(result, name, length);
    }
};

#endif
