#include <gaxmsg_errorreport.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cctype>
#include <ostream>
#include <string_view>

namespace gaxmsg {
namespace {

using kofber::FormattingMode;

MessageAllocator allocatorOf(kyrma::Allocator *allocator)
{
    return MessageAllocator(kyrma::DefaultAllocator::orDefault(allocator));
}

std::optional<std::pmr::string> copyOptional(
                            const std::optional<std::pmr::string> &original,
                            const MessageAllocator                 &allocator)
{
    if (!original) {
        return std::nullopt;
    }
    return std::pmr::string(*original, allocator);
}

void assignOptional(std::optional<std::pmr::string>       *target,
                    const std::optional<std::pmr::string> &source,
                    const MessageAllocator                 &allocator)
{
    if (!source) {
        target->reset();
    }
    else if (*target) {
        **target = *source;
    }
    else {
        target->emplace(*source, allocator);
    }
}

void indent(std::ostream &stream, int level, int spaces)
{
    for (int i = 0; spaces > 0 && i < level * spaces; ++i) {
        stream << ' ';
    }
}

// The printed label of a member: its element name with a capital first
// letter, then " = ".
void printLabel(std::ostream &stream, const MemberInfo &info)
{
    stream << char(std::toupper(static_cast<unsigned char>(info.name[0])))
           << std::string_view(info.name + 1, info.nameLength - 1) << " = ";
}

void endLine(std::ostream &stream, int spaces)
{
    if (spaces >= 0) {
        stream << '\n';
    }
}

// Values printed after their label at `level` (the label's level).
void printValue(std::ostream &stream, int value, int, int spaces)
{
    stream << value;
    endLine(stream, spaces);
}

void printValue(std::ostream &stream, bool value, int, int spaces)
{
    stream << (value ? "true" : "false");
    endLine(stream, spaces);
}

void printValue(std::ostream &stream, const std::pmr::string &value, int,
                int spaces)
{
    stream << value;
    endLine(stream, spaces);
}

void printValue(std::ostream &stream, ErrorSource::Value value, int,
                int spaces)
{
    const char *name = ErrorSource::toString(value);
    if (name) {
        stream << name;
    }
    else {
        stream << "(* UNKNOWN ENUMERATOR *)";
    }
    endLine(stream, spaces);
}

void printValue(std::ostream &stream, const kemt::DatetimeTz &value, int,
                int spaces)
{
    stream << value;
    endLine(stream, spaces);
}

template <class T>
void printValue(std::ostream &stream, const T &value, int level, int spaces)
{
    value.print(stream, -level, spaces);  // the block starts on the label
}

template <class T>
void printValue(std::ostream &stream, const std::optional<T> &value,
                int level, int spaces)
{
    if (value) {
        printValue(stream, *value, level, spaces);
    }
    else {
        stream << "NULL";
        endLine(stream, spaces);
    }
}

template <class T>
void printValue(std::ostream &stream, const std::pmr::vector<T> &value,
                int level, int spaces)
{
    if (spaces < 0) {
        stream << '[';
        for (const T &element : value) {
            stream << ' ';
            element.print(stream, -(level + 1), spaces);
        }
        stream << " ]";
        return;
    }
    stream << "[\n";
    for (const T &element : value) {
        element.print(stream, level + 1, spaces);
    }
    indent(stream, level, spaces);
    stream << "]\n";
}

// The bracketed form of a sequence, every member in id order.
template <class T>
std::ostream &printSequence(std::ostream &stream, const T &value, int level,
                            int spaces)
{
    if (level < 0) {
        level = -level;
    }
    else {
        indent(stream, level, spaces);
    }
    stream << (spaces >= 0 ? "[\n" : "[");
    T::each(value, [&](const auto &member, const MemberInfo &info) {
        if (spaces >= 0) {
            indent(stream, level + 1, spaces);
        }
        else {
            stream << ' ';
        }
        printLabel(stream, info);
        printValue(stream, member, level + 1, spaces);
        return 0;
    });
    if (spaces >= 0) {
        indent(stream, level, spaces);
        stream << "]\n";
    }
    else {
        stream << " ]";
    }
    return stream;
}

constexpr int k_DEFAULT = FormattingMode::e_DEFAULT;
constexpr int k_DEC     = FormattingMode::e_DEC;
constexpr int k_TEXT    = FormattingMode::e_TEXT;

}  // namespace

// ErrorSource

const char *ErrorSource::toString(Value value)
{
    switch (value) {
      case e_CLIENT: return "CLIENT";
      case e_SERVER: return "SERVER";
    }
    return nullptr;
}

int ErrorSource::fromInt(Value *result, int number)
{
    if (number != e_CLIENT && number != e_SERVER) {
        return -1;
    }
    *result = Value(number);
    return 0;
}

int ErrorSource::fromString(Value *result, const char *name, int length)
{
    const std::string_view text(name, length);
    for (Value v : {e_CLIENT, e_SERVER}) {
        if (text == toString(v)) {
            *result = v;
            return 0;
        }
    }
    return -1;
}

// Bundle

const MemberInfo Bundle::k_INFO[3] = {
    {0, "name", 4, "", k_TEXT},
    {1, "version", 7, "", k_TEXT},
    {2, "hash", 4, "", k_TEXT},
};

Bundle::Bundle(kyrma::Allocator *allocator) : Bundle(allocatorOf(allocator))
{
}

Bundle::Bundle(const allocator_type &allocator)
: name(allocator), version(allocator), hash(allocator)
{
}

Bundle::Bundle(const Bundle &original, const allocator_type &allocator)
: name(original.name, allocator)
, version(original.version, allocator)
, hash(original.hash, allocator)
{
}

std::ostream &Bundle::print(std::ostream &stream, int level, int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// Field

const MemberInfo Field::k_INFO[2] = {
    {0, "name", 4, "", k_TEXT},
    {1, "value", 5, "", k_TEXT},
};

Field::Field(kyrma::Allocator *allocator) : Field(allocatorOf(allocator)) {}

Field::Field(const allocator_type &allocator)
: name(allocator), value(allocator)
{
}

Field::Field(const Field &original, const allocator_type &allocator)
: name(original.name, allocator), value(original.value, allocator)
{
}

std::ostream &Field::print(std::ostream &stream, int level, int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// Filter

const MemberInfo Filter::k_INFO[2] = {
    {0, "filterValue", 11, "", k_DEC},
    {1, "negate", 6, "", k_TEXT},
};

std::ostream &Filter::print(std::ostream &stream, int level, int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// StackFrame

const MemberInfo StackFrame::k_INFO[6] = {
    {0, "lineNumber", 10, "", k_DEC},
    {1, "columnNumber", 12, "", k_DEC},
    {2, "bundle", 6, "", k_TEXT},
    {3, "fileName", 8, "", k_TEXT},
    {4, "functionName", 12, "", k_TEXT},
    {5, "bundleId", 8, "", k_DEFAULT},
};

StackFrame::StackFrame(kyrma::Allocator *allocator)
: StackFrame(allocatorOf(allocator))
{
}

StackFrame::StackFrame(const allocator_type &allocator)
: d_allocator(allocator)
{
}

StackFrame::StackFrame(const StackFrame     &original,
                       const allocator_type &allocator)
: lineNumber(original.lineNumber)
, columnNumber(original.columnNumber)
, bundle(copyOptional(original.bundle, allocator))
, fileName(copyOptional(original.fileName, allocator))
, functionName(copyOptional(original.functionName, allocator))
, d_allocator(allocator)
{
    if (original.bundleId) {
        bundleId.emplace(*original.bundleId, allocator);
    }
}

StackFrame::StackFrame(StackFrame &&original) noexcept
: lineNumber(original.lineNumber)
, columnNumber(original.columnNumber)
, bundle(std::move(original.bundle))
, fileName(std::move(original.fileName))
, functionName(std::move(original.functionName))
, bundleId(std::move(original.bundleId))
, d_allocator(original.d_allocator)
{
}

StackFrame &StackFrame::operator=(const StackFrame &rhs)
{
    if (this != &rhs) {
        lineNumber   = rhs.lineNumber;
        columnNumber = rhs.columnNumber;
        assignOptional(&bundle, rhs.bundle, d_allocator);
        assignOptional(&fileName, rhs.fileName, d_allocator);
        assignOptional(&functionName, rhs.functionName, d_allocator);
        if (!rhs.bundleId) {
            bundleId.reset();
        }
        else if (bundleId) {
            *bundleId = *rhs.bundleId;
        }
        else {
            bundleId.emplace(*rhs.bundleId, d_allocator);
        }
    }
    return *this;
}

StackFrame &StackFrame::operator=(StackFrame &&rhs)
{
    if (d_allocator == rhs.d_allocator) {
        lineNumber   = rhs.lineNumber;
        columnNumber = rhs.columnNumber;
        bundle       = std::move(rhs.bundle);
        fileName     = std::move(rhs.fileName);
        functionName = std::move(rhs.functionName);
        bundleId     = std::move(rhs.bundleId);
        return *this;
    }
    return *this = static_cast<const StackFrame &>(rhs);
}

std::pmr::string &StackFrame::make(std::optional<std::pmr::string> *member)
{
    if (!*member) {
        member->emplace(d_allocator);
    }
    return **member;
}

std::ostream &StackFrame::print(std::ostream &stream, int level,
                                int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// Context

const MemberInfo Context::k_INFO[10] = {
    {0, "uuid", 4, "", k_DEC},
    {1, "machine", 7, "", k_DEC},
    {2, "source", 6, "", k_DEFAULT},
    {3, "applicationId", 13, "", k_TEXT},
    {4, "loadedBundles", 13, "", k_TEXT},
    {5, "connectedMachine", 16, "", k_TEXT},
    {6, "entryPoint", 10, "", k_TEXT},
    {7, "bundleVersion", 13, "", k_TEXT},
    {8, "userFields", 10, "", k_DEFAULT},
    {9, "bundles", 7, "", k_DEFAULT},
};

Context::Context(kyrma::Allocator *allocator)
: Context(allocatorOf(allocator))
{
}

Context::Context(const allocator_type &allocator)
: userFields(allocator), bundles(allocator)
{
}

Context::Context(const Context &original, const allocator_type &allocator)
: uuid(original.uuid)
, machine(original.machine)
, source(original.source)
, applicationId(copyOptional(original.applicationId, allocator))
, loadedBundles(copyOptional(original.loadedBundles, allocator))
, connectedMachine(copyOptional(original.connectedMachine, allocator))
, entryPoint(copyOptional(original.entryPoint, allocator))
, bundleVersion(copyOptional(original.bundleVersion, allocator))
, userFields(original.userFields, allocator)
, bundles(original.bundles, allocator)
{
}

void Context::set(std::optional<std::pmr::string> *member,
                  std::string_view                 text)
{
    member->emplace(text, get_allocator());
}

std::ostream &Context::print(std::ostream &stream, int level,
                             int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// FilterRequest

const MemberInfo FilterRequest::k_INFO[8] = {
    {0, "startDate", 9, "", k_DEFAULT},
    {1, "endDate", 7, "", k_DEFAULT},
    {2, "issueId", 7, "", k_DEFAULT},
    {3, "uuid", 4, "", k_DEFAULT},
    {4, "serial", 6, "", k_DEFAULT},
    {5, "firm", 4, "", k_DEFAULT},
    {6, "machineType", 11, "", k_TEXT},
    {7, "plimId", 6, "", k_DEC},
};

FilterRequest::FilterRequest(kyrma::Allocator *allocator)
: FilterRequest(allocatorOf(allocator))
{
}

FilterRequest::FilterRequest(const allocator_type &allocator)
: d_allocator(allocator)
{
}

FilterRequest::FilterRequest(const FilterRequest  &original,
                             const allocator_type &allocator)
: startDate(original.startDate)
, endDate(original.endDate)
, issueId(original.issueId)
, uuid(original.uuid)
, serial(original.serial)
, firm(original.firm)
, machineType(copyOptional(original.machineType, allocator))
, plimId(original.plimId)
, d_allocator(allocator)
{
}

FilterRequest &FilterRequest::operator=(const FilterRequest &rhs)
{
    if (this != &rhs) {
        startDate = rhs.startDate;
        endDate   = rhs.endDate;
        issueId   = rhs.issueId;
        uuid      = rhs.uuid;
        serial    = rhs.serial;
        firm      = rhs.firm;
        assignOptional(&machineType, rhs.machineType, d_allocator);
        plimId = rhs.plimId;
    }
    return *this;
}

std::ostream &FilterRequest::print(std::ostream &stream, int level,
                                   int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// ReportErrorRequest

const MemberInfo ReportErrorRequest::k_INFO[6] = {
    {0, "context", 7, "", k_DEFAULT},
    {1, "message", 7, "", k_TEXT},
    {2, "stack", 5, "", k_TEXT},
    {3, "module", 6, "", k_TEXT},
    {4, "type", 4, "", k_TEXT},
    {5, "fullStack", 9, "", k_DEFAULT},
};

ReportErrorRequest::ReportErrorRequest(kyrma::Allocator *allocator)
: ReportErrorRequest(allocatorOf(allocator))
{
}

ReportErrorRequest::ReportErrorRequest(const allocator_type &allocator)
: context(allocator)
, message(allocator)
, stack(allocator)
, module(allocator)
, type(allocator)
, fullStack(allocator)
{
}

ReportErrorRequest::ReportErrorRequest(const ReportErrorRequest &original,
                                       const allocator_type     &allocator)
: context(original.context, allocator)
, message(original.message, allocator)
, stack(original.stack, allocator)
, module(original.module, allocator)
, type(original.type, allocator)
, fullStack(original.fullStack, allocator)
{
}

std::ostream &ReportErrorRequest::print(std::ostream &stream, int level,
                                        int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// ReporJSErrorRequest

const MemberInfo ReporJSErrorRequest::k_INFO[5] = {
    {0, "context", 7, "", k_DEFAULT},
    {1, "message", 7, "", k_TEXT},
    {2, "stack", 5, "", k_TEXT},
    {3, "module", 6, "", k_TEXT},
    {4, "fullStack", 9, "", k_DEFAULT},
};

ReporJSErrorRequest::ReporJSErrorRequest(kyrma::Allocator *allocator)
: ReporJSErrorRequest(allocatorOf(allocator))
{
}

ReporJSErrorRequest::ReporJSErrorRequest(const allocator_type &allocator)
: context(allocator)
, message(allocator)
, stack(allocator)
, module(allocator)
, fullStack(allocator)
{
}

ReporJSErrorRequest::ReporJSErrorRequest(const ReporJSErrorRequest &original,
                                         const allocator_type      &allocator)
: context(original.context, allocator)
, message(original.message, allocator)
, stack(original.stack, allocator)
, module(original.module, allocator)
, fullStack(original.fullStack, allocator)
{
}

std::ostream &ReporJSErrorRequest::print(std::ostream &stream, int level,
                                         int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// The filtered and issue-number requests

const char k_GET_CRASH_SCAN_ISSUES_REQUEST[] = "GetCrashScanIssuesRequest";
const char k_GET_EVENTS_FOR_ISSUE_REQUEST[]  = "GetEventsForIssueRequest";
const char k_UPDATE_TKVR_REQUEST[]           = "UpdateTkvrRequest";
const char k_TKVR_NUMBER[]                   = "tkvrNumber";
const char k_UPDATE_LINKED_ISSUE_REQUEST[]   = "UpdateLinkedIssueRequest";
const char k_LINKED_ISSUE[]                  = "linkedIssue";

template <const char *NAME>
std::ostream &FilteredRequest<NAME>::print(std::ostream &stream, int level,
                                           int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

template <const char *NAME, const char *SECOND, int LENGTH>
std::ostream &IssueNumberRequest<NAME, SECOND, LENGTH>::print(
                                                 std::ostream &stream,
                                                 int           level,
                                                 int           spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

template struct FilteredRequest<k_GET_CRASH_SCAN_ISSUES_REQUEST>;
template struct FilteredRequest<k_GET_EVENTS_FOR_ISSUE_REQUEST>;
template struct IssueNumberRequest<k_UPDATE_TKVR_REQUEST, k_TKVR_NUMBER, 10>;
template struct IssueNumberRequest<k_UPDATE_LINKED_ISSUE_REQUEST,
                                   k_LINKED_ISSUE,
                                   11>;

// GetEventDataRequest

const MemberInfo GetEventDataRequest::k_INFO[1] = {
    {0, "eventId", 7, "", k_DEC},
};

std::ostream &GetEventDataRequest::print(std::ostream &stream, int level,
                                         int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// AddNoteRequest

const MemberInfo AddNoteRequest::k_INFO[2] = {
    {0, "issueId", 7, "", k_DEC},
    {1, "noteText", 8, "", k_TEXT},
};

AddNoteRequest::AddNoteRequest(kyrma::Allocator *allocator)
: AddNoteRequest(allocatorOf(allocator))
{
}

AddNoteRequest::AddNoteRequest(const allocator_type &allocator)
: noteText(allocator)
{
}

AddNoteRequest::AddNoteRequest(const AddNoteRequest &original,
                               const allocator_type &allocator)
: issueId(original.issueId), noteText(original.noteText, allocator)
{
}

std::ostream &AddNoteRequest::print(std::ostream &stream, int level,
                                    int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// DecodeJSErrorRequest

const MemberInfo DecodeJSErrorRequest::k_INFO[1] = {
    {0, "stackFrames", 11, "", k_DEFAULT},
};

DecodeJSErrorRequest::DecodeJSErrorRequest(kyrma::Allocator *allocator)
: DecodeJSErrorRequest(allocatorOf(allocator))
{
}

DecodeJSErrorRequest::DecodeJSErrorRequest(const allocator_type &allocator)
: stackFrames(allocator)
{
}

DecodeJSErrorRequest::DecodeJSErrorRequest(
                                     const DecodeJSErrorRequest &original,
                                     const allocator_type       &allocator)
: stackFrames(original.stackFrames, allocator)
{
}

std::ostream &DecodeJSErrorRequest::print(std::ostream &stream, int level,
                                          int spaces) const
{
    return printSequence(stream, *this, level, spaces);
}

// Request

const MemberInfo Request::k_INFO[9] = {
    {0, "ReportError", 11, "", k_DEFAULT},
    {1, "ReportJSError", 13, "", k_DEFAULT},
    {2, "GetCrashScanIssuesRequest", 25, "", k_DEFAULT},
    {3, "GetEventsForIssueRequest", 24, "", k_DEFAULT},
    {4, "GetEventDataRequest", 19, "", k_DEFAULT},
    {5, "AddNoteRequest", 14, "", k_DEFAULT},
    {6, "UpdateTkvrRequest", 17, "", k_DEFAULT},
    {7, "UpdateLinkedIssueRequest", 24, "", k_DEFAULT},
    {8, "DecodeJSError", 13, "", k_DEFAULT},
};

namespace {

// Selects alternative `I + 1` of `selection` as a copy of `source` (or a
// default value when `source` is null) in `allocator`.
template <std::size_t I, class V>
void emplaceAt(V *selection, const V *source, const MessageAllocator &a)
{
    if (source) {
        selection->template emplace<I + 1>(std::get<I + 1>(*source), a);
    }
    else {
        selection->template emplace<I + 1>(a);
    }
}

template <class V, std::size_t... I>
int select(V                     *selection,
           int                    id,
           const V               *source,
           const MessageAllocator &allocator,
           std::index_sequence<I...>)
{
    selection->template emplace<0>();  // the old value goes first
    bool found = false;
    ((int(I) == id ? (emplaceAt<I>(selection, source, allocator),
                      found = true)
                   : false),
     ...);
    return found ? 0 : -1;
}

}  // namespace

Request::Request(kyrma::Allocator *allocator) : Request(allocatorOf(allocator))
{
}

Request::Request(const allocator_type &allocator) : d_allocator(allocator) {}

Request::Request(const Request &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    select(&d_selection, original.selectionId(), &original.d_selection,
           d_allocator, std::make_index_sequence<9>());
}

Request &Request::operator=(const Request &rhs)
{
    if (this != &rhs) {
        select(&d_selection, rhs.selectionId(), &rhs.d_selection,
               d_allocator, std::make_index_sequence<9>());
    }
    return *this;
}

int Request::makeSelection(int id)
{
    return select(&d_selection, id, static_cast<const Selection *>(nullptr),
                  d_allocator, std::make_index_sequence<9>());
}

int Request::makeSelection(const char *name, int length)
{
    const MemberInfo *info = lookupSelectionInfo(name, length);
    if (!info) {
        return -1;
    }
    return makeSelection(info->id);
}

ReportErrorRequest &Request::makeReportError()
{
    makeSelection(e_SELECTION_ID_REPORT_ERROR);
    return reportError();
}

const MemberInfo *Request::lookupSelectionInfo(int id)
{
    return id >= 0 && id < 9 ? &k_INFO[id] : nullptr;
}

const MemberInfo *Request::lookupSelectionInfo(const char *name, int length)
{
    for (const MemberInfo &i : k_INFO) {
        if (i.nameLength == length && std::memcmp(i.name, name, length) == 0) {
            return &i;
        }
    }
    return nullptr;
}

std::ostream &Request::print(std::ostream &stream, int, int) const
{
    // Requests reach the log whole, so they always print in full.
    stream << "[\n";
    if (selectionId() < 0) {
        stream << "    SELECTION UNDEFINED\n";
    }
    else {
        stream << "    ";
        printLabel(stream, k_INFO[selectionId()]);
        std::visit(
            [&](const auto &value) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(value)>,
                                              std::monostate>) {
                    value.print(stream, -1, 4);
                }
            },
            d_selection);
    }
    stream << "]\n";
    return stream;
}

}  // namespace gaxmsg
