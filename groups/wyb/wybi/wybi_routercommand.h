/*
 * Models a message as one selected alternative out of several, and lets generic visitors walk,
 * fill, look up, compare and print it. Each record lists its fields twice, in a `k_INFO` table and
 * in a static `each` that pairs every field with its row; the `Sequence` base builds the by-id and
 * by-name operations on those two. `Choice` does the same for alternatives held in a variant. The
 * printer is just another visitor, recursing through the same access functions. A selection must
 * be made before its accessor is used, and making one discards the previous value.
 */
#ifndef INCLUDED_WYBI_ROUTERCOMMAND
#define INCLUDED_WYBI_ROUTERCOMMAND

// The router command: the value with which endpoints talk to the router
// itself (log on, register URLs and hosts, set limits, take part in health
// checks, log off) and with which the router answers.  It is a choice of
// fourteen selections over small records, written by hand so that it
// answers the codec type protocol (`kofber_codectype.h`) exactly as
// generated schema types do: selection and attribute ids are the BER tags,
// element names are the schema names, null nullables are left out.
//
// Printing is the attribute style of the base library: on one line
// "[ selection = [ field = value ... ] ]" (strings quoted, a null nullable
// "NULL", arrays "[ a b ]"), a command without selection
// "[ SELECTION UNDEFINED\n ]"; with a non-negative spaces-per-level each
// item on its own indented line.  Printed names are the element names with
// a lower-case first letter.
//
// Thread safety: values; one thread at a time per object.
//
//   wybi::RouterCommand command;
//   command.makeRegisterAsUrlHandler().urls.push_back("svc/echo");
//   command.print(std::cout, 0, -1);

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wybi {

using kofber::CodecCategory;
using kofber::FormattingMode;
using kofber::MemberInfo;

namespace RouterCommand_Imp {

// Writes `value` in the attribute style (any codec type).
struct Printer {
    // Held by reference, so a Printer must not outlive the stream; `print` builds a temporary one
    // for a single call.
    std::ostream &stream;
    // A negative value puts everything on one line. Zero still breaks lines but indents by
    // nothing; with 4, an item at level 2 starts after 8 spaces.
    int           spacesPerLevel;

    void open();
    void item(int level, const MemberInfo &info);
    void close(int level);
    void undefined(int level);
    void printString(const std::string &text);
    void printInt(long long value);
    void printBool(bool value);
    void printNull();

    // Prints `v` by its codec category and calls itself for nested values. `level` is the level of
    // the closing bracket; the contents go one level deeper. Defined at the end of this header.
    template <class T>
    void value(const T &v, int level);
};

// The by-id and by-name operations of a record, over the derived type's
// `each` (every field in order with its row of `k_INFO`).
template <class D>
struct Sequence {
    static constexpr int k_CODEC_CATEGORY = CodecCategory::e_SEQUENCE;

    // Calls the visitor with each field and its row, in field order. A nonzero result from the
    // visitor ends the walk and becomes the result here, so a visitor that wants all fields must
    // return 0.
    template <class V>
    int manipulateAttributes(V &&v)
    {
        return D::each(self(), v);
    }
    template <class V>
    int accessAttributes(V &&v) const
    {
        return D::each(self(), v);
    }
    // Visits the one field with the given id. Returns the visitor's result, or -1 when no field
    // has that id; a visitor that itself returns -1 cannot be told apart from an unknown id.
    template <class V>
    int manipulateAttribute(V &&v, int id)
    {
        bool      found = false;
        // The fields have different types, so the id is matched at run time inside a generic
        // lambda. Returning 0 for the others keeps `each` going until the match is reached.
        const int rc    = D::each(self(), [&](auto &m, const MemberInfo &i) {
            if (i.id != id) {
                return 0;
            }
            found = true;
            return v(m, i);
        });
        // `found` is needed because a walk without a match also ends with 0, which would look like
        // success.
        return found ? rc : -1;
    }
    // Resolves the name to an id first and then takes the by-id path, so an unknown name gives -1
    // without the visitor being called.
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        const MemberInfo *info = lookupAttributeInfo(name, length);
        return info ? manipulateAttribute(v, info->id) : -1;
    }
    template <class V>
    int accessAttribute(V &&v, int id) const
    {
        bool      found = false;
        const int rc = D::each(self(), [&](const auto &m, const MemberInfo &i) {
            if (i.id != id) {
                return 0;
            }
            found = true;
            return v(m, i);
        });
        return found ? rc : -1;
    }
    // Searches the table instead of indexing it, so the ids of a record need not equal the row
    // positions. Null when there is no such id.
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
            // Comparing lengths first keeps `memcmp` within both names, and `name` needs no
            // terminator. The match is case-sensitive: "Urls" is found, while the printed form
            // "urls" is not.
            if (i.nameLength == length
                && std::memcmp(i.name, name, length) == 0) {
                return &i;
            }
        }
        return nullptr;
    }
    // Assigns a default-constructed record, so every field returns to its initializer: vectors
    // empty, nullables null, numbers 0.
    void reset() { self() = D(); }

    // The base holds nothing; records compare their own fields.
    friend bool operator==(const Sequence &, const Sequence &) { return true; }

    // `level` sets the depth of the closing bracket; the opening one goes wherever the stream
    // stands. With level 1 and 4 spaces per level, fields are indented by 8 and the closing
    // bracket by 4.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const
    {
        Printer{stream, spacesPerLevel}.value(self(), level);
        return stream;
    }

  private:
    // Valid only while `D` is the class that derives from `Sequence<D>`; naming another record as
    // the argument would make this cast undefined behaviour.
    D       &self() { return static_cast<D &>(*this); }
    const D &self() const { return static_cast<const D &>(*this); }
};

// A record without fields.
template <class D>
struct Empty : Sequence<D> {
    // An array cannot have zero elements, so one row with id -1 stands in for "no fields". The
    // printer tests for that negative id, which is why the ids of real fields must not be
    // negative.
    static constexpr MemberInfo k_INFO[1] = {{-1, "", 0, "", 0}};
    template <class S, class F>
    static int each(S &, F &&)
    {
        // The visitor is never called, so a full walk succeeds at once, while asking for a single
        // attribute by id finds nothing and returns -1.
        return 0;
    }
    // Two records without fields have nothing to differ in.
    friend bool operator==(const D &, const D &) { return true; }
};

// A choice over `std::variant<std::monostate, T0, T1, ...>`: selection id i
// is alternative i + 1 and row i of the derived type's `k_INFO`.
template <class D, class... T>
class Choice {
  public:
    static constexpr int k_CODEC_CATEGORY = CodecCategory::e_CHOICE;
    // The monostate is not counted, so valid ids run from 0 to this value minus 1.
    static constexpr int k_NUM_SELECTIONS = int(sizeof...(T));

    // Alternative 0 is the monostate, so an undefined choice gives -1 and the first real
    // alternative gives 0.
    int selectionId() const { return int(d_value.index()) - 1; }

    // Replaces the current value with a default-constructed alternative, even when that selection
    // is already set. An id out of range returns -1 and leaves the current value as it was.
    int makeSelection(int id)
    {
        if (id < 0 || id >= k_NUM_SELECTIONS) {
            return -1;
        }
        emplace(id, std::make_index_sequence<sizeof...(T)>());
        return 0;
    }
    int makeSelection(const char *name, int length)
    {
        const MemberInfo *info = lookupSelectionInfo(name, length);
        // The row's id is used as the alternative to create, so it must agree with the row's
        // position.
        return info ? makeSelection(info->id) : -1;
    }
    // Calls the visitor once, with the selected value and its row, and returns its result. Returns
    // -1 without a call when nothing is selected.
    template <class V>
    int manipulateSelection(V &&v)
    {
        return visit(d_value, v, std::make_index_sequence<sizeof...(T)>());
    }
    template <class V>
    int accessSelection(V &&v) const
    {
        return visit(d_value, v, std::make_index_sequence<sizeof...(T)>());
    }
    static const MemberInfo *lookupSelectionInfo(int id)
    {
        // Indexes the table directly, unlike the record lookup. That is correct only while row i
        // describes selection i; the range check also turns away the -1 of an undefined choice.
        return id >= 0 && id < k_NUM_SELECTIONS ? &D::k_INFO[id] : nullptr;
    }
    static const MemberInfo *lookupSelectionInfo(const char *name, int length)
    {
        for (const MemberInfo &i : D::k_INFO) {
            if (i.nameLength == length
                && std::memcmp(i.name, name, length) == 0) {
                return &i;
            }
        }
        return nullptr;
    }

    // Back to no selection.
    void reset() { d_value = std::monostate(); }

    friend bool operator==(const Choice &a, const Choice &b)
    {
        // The variants compare equal when both hold the same alternative with equal values. Two
        // undefined choices are therefore equal, while an undefined command differs from one
        // holding success 0.
        return a.d_value == b.d_value;
    }

    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const
    {
        Printer{stream, spacesPerLevel}.value(static_cast<const D &>(*this),
                                              level);
        return stream;
    }

  protected:
    template <int ID>
    auto &make()
    {
        // Destroys the old value before building the new one, so references obtained from earlier
        // make or access calls dangle afterwards. The returned reference is meant for filling in
        // the fresh value.
        return d_value.template emplace<ID + 1>();
    }
    template <int ID>
    auto &get()
    {
        // `std::get` throws `std::bad_variant_access` when another alternative is held.
        return std::get<ID + 1>(d_value);
    }
    template <int ID>
    const auto &get() const
    {
        return std::get<ID + 1>(d_value);
    }
    template <int ID>
    bool is() const
    {
        return d_value.index() == ID + 1;
    }

  private:
    template <std::size_t... I>
    void emplace(int id, std::index_sequence<I...>)
    {
        (void)((int(I) == id ? (d_value.template emplace<I + 1>(), true)
                             : false)
               || ...);
    }
    // The same fold for visiting. `S` is deduced as const or non-const, so one body serves both
    // the manipulating and the accessing form.
    template <class S, class V, std::size_t... I>
    static int visit(S &value, V &v, std::index_sequence<I...>)
    {
        // Stays -1 when the monostate is held, since I + 1 is never 0 and no branch matches.
        int rc = -1;
        (void)((value.index() == I + 1
                    ? (rc = v(std::get<I + 1>(value), D::k_INFO[I]), true)
                    : false)
               || ...);
        return rc;
    }

    // With the monostate first, a default-constructed choice starts without a selection and needs
    // no alternative to be built.
    std::variant<std::monostate, T...> d_value;
};

}  // namespace RouterCommand_Imp

// Builds one table row. `sizeof` of a literal counts the terminator, hence the minus 1: "Pid" has
// size 4 and length 3. NAME must be a literal, because a pointer would give the pointer's size.
#define WYBI_FIELD(ID, NAME, MODE) {ID, NAME, int(sizeof(NAME)) - 1, "", MODE}

struct TcpIdentification : RouterCommand_Imp::Sequence<TcpIdentification> {
    // A new field needs three edits: the member, a row in `k_INFO` and a step in `each`. Only the
    // defaulted comparison picks it up by itself.
    std::string version;
    std::string processName;
    int         pid = 0;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Version", FormattingMode::e_TEXT),
        WYBI_FIELD(1, "ProcessName", FormattingMode::e_TEXT),
        WYBI_FIELD(2, "Pid", FormattingMode::e_DEC)};
    // `S` may be const or not, so a single function serves reading and writing. The `||` chain
    // stops at the first nonzero result: if `f` returns 7 for the process name, the pid is not
    // visited and 7 is returned.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.version, k_INFO[0])) || (rc = f(s.processName, k_INFO[1]))
               || (rc = f(s.pid, k_INFO[2])));
        return rc;
    }
    // The defaulted form compares the base part as well, which is why `Sequence` has an equality
    // operator of its own.
    friend bool operator==(const TcpIdentification &,
                           const TcpIdentification &) = default;
};

struct ClientIdentification
: RouterCommand_Imp::Sequence<ClientIdentification> {
    int uuid = 0;
    int luw  = 0;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Uuid", FormattingMode::e_DEC),
        WYBI_FIELD(1, "Luw", FormattingMode::e_DEC)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.uuid, k_INFO[0])) || (rc = f(s.luw, k_INFO[1])));
        return rc;
    }
    friend bool operator==(const ClientIdentification &,
                           const ClientIdentification &) = default;
};

// How a handler identifies itself when it logs on.
class Logon
: public RouterCommand_Imp::Choice<Logon, TcpIdentification,
                                   ClientIdentification, std::string> {
  public:
    // These ids must stay in step with the order of the template arguments, the rows below and the
    // numbers passed to `make`, `is` and `get`.
    enum { e_TCP_IDENTIFICATION = 0, e_CLIENT_IDENTIFICATION = 1,
           e_LOCAL_IDENTIFICATION = 2 };
    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "TcpIdentification", FormattingMode::e_DEFAULT),
        WYBI_FIELD(1, "ClientIdentification", FormattingMode::e_DEFAULT),
        WYBI_FIELD(2, "LocalIdentification", FormattingMode::e_TEXT)};

    TcpIdentification &makeTcpIdentification() { return make<0>(); }
    ClientIdentification &makeClientIdentification() { return make<1>(); }
    // This alternative is a bare string instead of a record, so it is filled by assigning to the
    // returned reference.
    std::string &makeLocalIdentification() { return make<2>(); }

    bool isTcpIdentificationValue() const { return is<0>(); }
    bool isClientIdentificationValue() const { return is<1>(); }
    bool isLocalIdentificationValue() const { return is<2>(); }

    // Require the selection to be set.
    TcpIdentification &tcpIdentification() { return get<0>(); }
    const TcpIdentification &tcpIdentification() const { return get<0>(); }
    ClientIdentification &clientIdentification() { return get<1>(); }
    const ClientIdentification &clientIdentification() const
    {
        return get<1>();
    }
    std::string &localIdentification() { return get<2>(); }
    const std::string &localIdentification() const { return get<2>(); }
};

struct Logoff : RouterCommand_Imp::Sequence<Logoff> {
    // Null and an empty string are different values: they compare unequal and print as NULL and as
    // a quoted empty string.
    std::optional<std::string> reason;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Reason", FormattingMode::e_TEXT)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        // With a single field there is nothing to chain, so the visitor's result is returned
        // directly. A null reason is still visited; the visitor receives the optional itself.
        return f(s.reason, k_INFO[0]);
    }
    friend bool operator==(const Logoff &, const Logoff &) = default;
};

struct RegisterAsUrlHandler
: RouterCommand_Imp::Sequence<RegisterAsUrlHandler> {
    std::vector<std::string> urls;
    std::optional<int>       priority;  // 0 when null

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Urls", FormattingMode::e_TEXT),
        WYBI_FIELD(1, "Priority", FormattingMode::e_DEC)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.urls, k_INFO[0])) || (rc = f(s.priority, k_INFO[1])));
        return rc;
    }
    // A null priority is not equal to an explicit 0, even though both mean priority 0; code that
    // wants them to match must resolve the null first.
    friend bool operator==(const RegisterAsUrlHandler &,
                           const RegisterAsUrlHandler &) = default;
};

struct FailedUrl : RouterCommand_Imp::Sequence<FailedUrl> {
    std::string url;
    std::string reason;  // e.g. "Already registered"

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Url", FormattingMode::e_TEXT),
        WYBI_FIELD(1, "Reason", FormattingMode::e_TEXT)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.url, k_INFO[0])) || (rc = f(s.reason, k_INFO[1])));
        return rc;
    }
    friend bool operator==(const FailedUrl &, const FailedUrl &) = default;
};

struct RegisterAsUrlHandlerResponse
: RouterCommand_Imp::Sequence<RegisterAsUrlHandlerResponse> {
    // An array of records: each element prints with its own brackets, and an empty list prints as
    // an open and a close bracket.
    std::vector<FailedUrl> failedUrls;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "FailedUrls", FormattingMode::e_DEFAULT)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.failedUrls, k_INFO[0]);
    }
    friend bool operator==(const RegisterAsUrlHandlerResponse &,
                           const RegisterAsUrlHandlerResponse &) = default;
};

struct UnregisterAsUrlHandler
: RouterCommand_Imp::Sequence<UnregisterAsUrlHandler> {
    std::vector<std::string> urls;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Urls", FormattingMode::e_TEXT)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.urls, k_INFO[0]);
    }
    friend bool operator==(const UnregisterAsUrlHandler &,
                           const UnregisterAsUrlHandler &) = default;
};

struct RegisterAsRemoteHandler
: RouterCommand_Imp::Sequence<RegisterAsRemoteHandler> {
    std::string host;
    // A plain int, unlike the nullable priority of the URL registration, so it is always visited
    // as a number.
    int         priority = 0;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Host", FormattingMode::e_TEXT),
        WYBI_FIELD(1, "Priority", FormattingMode::e_DEC)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.host, k_INFO[0])) || (rc = f(s.priority, k_INFO[1])));
        return rc;
    }
    friend bool operator==(const RegisterAsRemoteHandler &,
                           const RegisterAsRemoteHandler &) = default;
};

struct UpdateUrlHandlerPriority
: RouterCommand_Imp::Sequence<UpdateUrlHandlerPriority> {
    std::string url;
    int         priority = 0;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Url", FormattingMode::e_TEXT),
        WYBI_FIELD(1, "Priority", FormattingMode::e_DEC)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.url, k_INFO[0])) || (rc = f(s.priority, k_INFO[1])));
        return rc;
    }
    friend bool operator==(const UpdateUrlHandlerPriority &,
                           const UpdateUrlHandlerPriority &) = default;
};

struct SetMaxOutstandingRequests
: RouterCommand_Imp::Sequence<SetMaxOutstandingRequests> {
    int maxOutstandingRequests = 0;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "MaxOutstandingRequests", FormattingMode::e_DEC)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.maxOutstandingRequests, k_INFO[0]);
    }
    friend bool operator==(const SetMaxOutstandingRequests &,
                           const SetMaxOutstandingRequests &) = default;
};

struct SetHealthStatusEnablement
: RouterCommand_Imp::Sequence<SetHealthStatusEnablement> {
    bool enable = false;

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Enable", FormattingMode::e_TEXT)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.enable, k_INFO[0]);
    }
    friend bool operator==(const SetHealthStatusEnablement &,
                           const SetHealthStatusEnablement &) = default;
};

// The command has no fields; the selection itself is the whole message.
struct GetHealthStatus : RouterCommand_Imp::Empty<GetHealthStatus> {
};

struct SetHealthStatus : RouterCommand_Imp::Sequence<SetHealthStatus> {
    int status = 0;  // health 0..100

    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Status", FormattingMode::e_DEC)};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.status, k_INFO[0]);
    }
    friend bool operator==(const SetHealthStatus &,
                           const SetHealthStatus &) = default;
};

struct Disconnect : RouterCommand_Imp::Empty<Disconnect> {
};

// The position of each type in this list is its selection id. Inserting or reordering types would
// change the ids of those that follow, and with them the tags.
class RouterCommand
: public RouterCommand_Imp::Choice<
      RouterCommand, Logon, Logoff, RegisterAsUrlHandler,
      RegisterAsUrlHandlerResponse, UnregisterAsUrlHandler, int, std::string,
      RegisterAsRemoteHandler, UpdateUrlHandlerPriority,
      SetMaxOutstandingRequests, SetHealthStatusEnablement, GetHealthStatus,
      SetHealthStatus, Disconnect> {
  public:
    // Repeats the positions of the list above, with -1 matching what `selectionId` returns for an
    // empty choice. The values can be passed to `makeSelection`, except `e_UNDEFINED`, which it
    // rejects; `reset` is the way back to that state.
    enum Selection {
        e_UNDEFINED                        = -1,
        e_LOGON                            = 0,
        e_LOGOFF                           = 1,
        e_REGISTER_AS_URL_HANDLER          = 2,
        e_REGISTER_AS_URL_HANDLER_RESPONSE = 3,
        e_UNREGISTER_AS_URL_HANDLER        = 4,
        e_SUCCESS                          = 5,
        e_FAILURE                          = 6,
        e_REGISTER_AS_REMOTE_HANDLER       = 7,
        e_UPDATE_URL_HANDLER_PRIORITY      = 8,
        e_SET_MAX_OUTSTANDING_REQUESTS     = 9,
        e_SET_HEALTH_STATUS_ENABLEMENT     = 10,
        e_GET_HEALTH_STATUS                = 11,
        e_SET_HEALTH_STATUS                = 12,
        e_DISCONNECT                       = 13
    };

    // Row order is binding here, since lookups by id and visits index this table by position. A
    // row out of place would pair a value with another selection's name.
    static constexpr MemberInfo k_INFO[] = {
        WYBI_FIELD(0, "Logon", FormattingMode::e_DEFAULT),
        WYBI_FIELD(1, "Logoff", FormattingMode::e_DEFAULT),
        WYBI_FIELD(2, "RegisterAsUrlHandler", FormattingMode::e_DEFAULT),
        WYBI_FIELD(3, "RegisterAsUrlHandlerResponse",
                   FormattingMode::e_DEFAULT),
        WYBI_FIELD(4, "UnregisterAsUrlHandler", FormattingMode::e_DEFAULT),
        WYBI_FIELD(5, "Success", FormattingMode::e_DEC),
        WYBI_FIELD(6, "Failure", FormattingMode::e_TEXT),
        WYBI_FIELD(7, "RegisterAsRemoteHandler", FormattingMode::e_DEFAULT),
        WYBI_FIELD(8, "UpdateUrlHandlerPriority", FormattingMode::e_DEFAULT),
        WYBI_FIELD(9, "SetMaxOutstandingRequests", FormattingMode::e_DEFAULT),
        WYBI_FIELD(10, "SetHealthStatusEnablement", FormattingMode::e_DEFAULT),
        WYBI_FIELD(11, "GetHealthStatus", FormattingMode::e_DEFAULT),
        WYBI_FIELD(12, "SetHealthStatus", FormattingMode::e_DEFAULT),
        WYBI_FIELD(13, "Disconnect", FormattingMode::e_DEFAULT)};

    Logon &makeLogon() { return make<0>(); }
    Logoff &makeLogoff() { return make<1>(); }
    // The list starts empty and the priority null on every call, so calling this a second time
    // drops URLs already added.
    RegisterAsUrlHandler &makeRegisterAsUrlHandler() { return make<2>(); }
    RegisterAsUrlHandlerResponse &makeRegisterAsUrlHandlerResponse()
    {
        return make<3>();
    }
    UnregisterAsUrlHandler &makeUnregisterAsUrlHandler() { return make<4>(); }
    // The int is value-initialized, so a success made without an assignment carries 0.
    int &makeSuccess() { return make<5>(); }
    std::string &makeFailure() { return make<6>(); }
    RegisterAsRemoteHandler &makeRegisterAsRemoteHandler()
    {
        return make<7>();
    }
    UpdateUrlHandlerPriority &makeUpdateUrlHandlerPriority()
    {
        return make<8>();
    }
    SetMaxOutstandingRequests &makeSetMaxOutstandingRequests()
    {
        return make<9>();
    }
    SetHealthStatusEnablement &makeSetHealthStatusEnablement()
    {
        return make<10>();
    }
    GetHealthStatus &makeGetHealthStatus() { return make<11>(); }
    SetHealthStatus &makeSetHealthStatus() { return make<12>(); }
    Disconnect &makeDisconnect() { return make<13>(); }

    // Tests the sign, because the undefined state is the monostate and has no number that `is`
    // could be given.
    bool isUndefinedValue() const { return selectionId() < 0; }
    bool isLogonValue() const { return is<0>(); }
    bool isLogoffValue() const { return is<1>(); }
    bool isRegisterAsUrlHandlerValue() const { return is<2>(); }
    bool isRegisterAsUrlHandlerResponseValue() const { return is<3>(); }
    bool isUnregisterAsUrlHandlerValue() const { return is<4>(); }
    bool isSuccessValue() const { return is<5>(); }
    bool isFailureValue() const { return is<6>(); }
    bool isRegisterAsRemoteHandlerValue() const { return is<7>(); }
    bool isUpdateUrlHandlerPriorityValue() const { return is<8>(); }
    bool isSetMaxOutstandingRequestsValue() const { return is<9>(); }
    bool isSetHealthStatusEnablementValue() const { return is<10>(); }
    // As this selection carries no fields, the test tells a reader everything there is to know
    // about it.
    bool isGetHealthStatusValue() const { return is<11>(); }
    bool isSetHealthStatusValue() const { return is<12>(); }
    bool isDisconnectValue() const { return is<13>(); }

    // Accessors require their selection to be set.
    const Logon &logon() const { return get<0>(); }
    const Logoff &logoff() const { return get<1>(); }
    const RegisterAsUrlHandler &registerAsUrlHandler() const
    {
        return get<2>();
    }
    const RegisterAsUrlHandlerResponse &registerAsUrlHandlerResponse() const
    {
        return get<3>();
    }
    const UnregisterAsUrlHandler &unregisterAsUrlHandler() const
    {
        return get<4>();
    }
    // Returned by value, so it remains usable after another selection is made, unlike the
    // references from the other accessors.
    int success() const { return get<5>(); }
    const std::string &failure() const { return get<6>(); }
    const RegisterAsRemoteHandler &registerAsRemoteHandler() const
    {
        return get<7>();
    }
    const UpdateUrlHandlerPriority &updateUrlHandlerPriority() const
    {
        return get<8>();
    }
    const SetMaxOutstandingRequests &setMaxOutstandingRequests() const
    {
        return get<9>();
    }
    const SetHealthStatusEnablement &setHealthStatusEnablement() const
    {
        return get<10>();
    }
    const SetHealthStatus &setHealthStatus() const { return get<12>(); }
};

#undef WYBI_FIELD

// ============================================================================
//                           template implementations
// ============================================================================

namespace RouterCommand_Imp {

// Defined after the records but instantiated on use, when `T` is complete and its table can be
// read. A registration of "svc/echo" printed on one line gives [ registerAsUrlHandler = [ urls = [
// "svc/echo" ] priority = NULL ] ].
template <class T>
void Printer::value(const T &v, int level)
{
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    // The branches must be `if constexpr`: the discarded ones call functions, such as
    // `accessAttributes`, that an int or a string does not have.
    if constexpr (k_CAT == CodecCategory::e_SEQUENCE) {
        // Leaves out the brackets too, so a disconnect command prints its name and the equals sign
        // with nothing after them.
        if constexpr (T::k_INFO[0].id < 0) {
            (void)v;  // a record without fields prints nothing
        }
        else {
            open();
            v.accessAttributes([&](const auto &m, const MemberInfo &info) {
                item(level + 1, info);
                value(m, level + 1);
                // A nonzero result here would end the walk and lose the remaining fields.
                return 0;
            });
            close(level);
        }
    }
    else if constexpr (k_CAT == CodecCategory::e_CHOICE) {
        open();
        // Tested first, because `accessSelection` would return -1 without calling the visitor and
        // the brackets would stay empty.
        if (v.selectionId() < 0) {
            undefined(level + 1);
        }
        else {
            v.accessSelection([&](const auto &m, const MemberInfo &info) {
                item(level + 1, info);
                value(m, level + 1);
                return 0;
            });
        }
        close(level);
    }
    else if constexpr (k_CAT == CodecCategory::e_ARRAY) {
        open();
        for (const auto &element : v) {
            // The empty name makes `item` write only the separator, so elements appear without a
            // name or equals sign.
            item(level + 1, MemberInfo{-1, "", 0, "", 0});
            value(element, level + 1);
        }
        close(level);
    }
    else if constexpr (k_CAT == CodecCategory::e_NULLABLE) {
        if (v) {
            // Keeps the same level, since a nullable adds no brackets of its own; a set value
            // prints just as a plain one would.
            value(*v, level);
        }
        else {
            printNull();
        }
    }
    else if constexpr (std::is_same_v<T, std::string>) {
        printString(v);
    }
    else if constexpr (std::is_same_v<T, bool>) {
        // Needs its own branch ahead of the integer one, as a bool would convert to `long long`
        // and print as 1 or 0.
        printBool(v);
    }
    else {
        printInt(v);
    }
}

}  // namespace RouterCommand_Imp

}  // namespace wybi

#endif
