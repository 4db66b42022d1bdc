/*
 * Turns a field name and its text into a typed member of a field set. A caller looks the name up
 * to get a row, takes the id from it and passes a manipulator with that id to the set, which
 * applies it to the matching member; kivnet_HttpFieldParser is the manipulator that parses. Each
 * set class hands itself to the base template and offers a static visitor, each, that pairs its
 * members with the rows of k_INFO. Adding a field therefore means changing the member list, both
 * tables and their sizes, the visitor and the copy constructor together, all in the same order.
 */
#ifndef INCLUDED_KIVNET_HTTPHEADERFIELDS
#define INCLUDED_KIVNET_HTTPHEADERFIELDS

// The three typed field sets of an HTTP/1.1 header: fields of both
// directions (`kivnet_HttpBasicHeaderFields`), request-only fields and
// response-only fields.  Each member is addressed by its id and by its
// HTTP field name (looked up by length, then ASCII case-insensitively);
// each set is a codec-visible sequence whose rows carry the field names.
// `manipulateMember` applies a manipulator, typically a value parser of
// `kivnet_HttpParserUtil`, to one member.
//
// Plain values, allocator-aware; one thread at a time per object.
//
//   kivnet_HttpBasicHeaderFields fields;
//   const kofber::MemberInfo *info = fields.lookupFieldInfo("content-length");
//   fields.manipulateMember(kivnet_HttpFieldParser(), info->id);

#include <kivnet_httpenums.h>
#include <kivnet_httpparserutil.h>
#include <kivnet_httprecords.h>

#include <kemt_datetimetz.h>

#include <memory_resource>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kyrma {
// A declaration is enough, since this header uses just pointers to it; the .cpp includes the full
// type to turn it into a memory resource.
class Allocator;
}

// The manipulator that parses a field value into a member; a text member
// that was null takes its storage from `resource` (the header's allocator;
// null: the default).
struct kivnet_HttpFieldParser {
    // A view, not a copy: the characters must stay alive until the call operator has returned.
    std::string_view           value;
    std::pmr::memory_resource *resource = nullptr;

    // The member's type alone selects how the text is parsed; the row is ignored. For
    // contentLength, "42" stores 42 and returns 0, while "many" returns -1. The parser's result is
    // passed on unchanged.
    template <class MEMBER>
    int operator()(MEMBER &member, const kofber::MemberInfo &) const
    {
        // Decided at compile time because the body would not compile for other members: an
        // optional number, for example, cannot be built from a resource pointer. Lists need no
        // such step, as they received their resource when the set was constructed.
        if constexpr (std::is_same_v<MEMBER, std::optional<std::pmr::string>>) {
            // The string is created before parsing because a pmr string cannot change its resource
            // afterwards. One that already exists keeps the storage it has.
            if (!member.has_value() && resource) {
                member.emplace(resource);
            }
        }
        return kivnet_HttpParserUtil::parseValue(&member, value);
    }
};

// Members and lookups shared by the three sets.
template <class D>
struct kivnet_HttpFieldSet_Imp : kivnet_HttpSequence_Imp<D> {
    // The row of the field named `name` (any ASCII case), or null.
    static const kofber::MemberInfo *lookupFieldInfo(std::string_view name)
    {
        // The length travels with the pointer, so the view needs no terminator and may point into
        // the middle of a received line. It is narrowed to int, so the name must be short enough
        // to fit.
        return kivnet_HttpSequence_Imp<D>::lookupAttributeInfo(
            name.data(), int(name.size()));
    }

    // Applies `manipulator(member, info)` to the member `id`; -1 for an
    // unknown id.
    template <class M>
    int manipulateMember(M &&manipulator, int id)
    {
        // A named parameter is an lvalue, so a temporary manipulator is accepted and one with
        // state keeps its changes for the caller. The "this->" is required: the function lives in
        // a base that depends on D, where an unqualified name would not be found.
        return this->manipulateAttribute(manipulator, id);
    }
};

// Members are declared in id order, the same order as the rows of both tables and the calls in
// each. Declaring a copy constructor suppresses the implicit move operations, so moving a set
// copies it.
class kivnet_HttpBasicHeaderFields
: public kivnet_HttpFieldSet_Imp<kivnet_HttpBasicHeaderFields> {
  public:
    // A template here, unlike in the request set, because the lists hold different element types:
    // enumerators, records and strings.
    template <class T>
    using List = std::pmr::vector<T>;
    using Text = std::optional<std::pmr::string>;
    using When = std::optional<kemt::DatetimeTz>;

    Text                                    cacheControl;
    Text                                    connection;
    // The value keeps its offset from UTC, so a date received with -0130 does not have to be
    // converted.
    When                                    date;
    Text                                    pragma;
    Text                                    trailer;
    // Lists have no null state, so a field that was never received and one without elements look
    // the same.
    List<kivnet_HttpTransferEncoding::Value> transferEncoding;
    Text                                    upgrade;
    List<kivnet_HttpViaRecord>              via;
    Text                                    warning;
    // Holds enumerators, and method names match by exact case, so "get" does not stand for GET.
    List<kivnet_HttpRequestMethod::Value>   allow;
    List<std::pmr::string>                  contentEncoding;
    List<std::pmr::string>                  contentLanguage;
    // Null means that no length was given, which differs from a stated length of 0. The wide type
    // matters for large bodies: 3000000000 does not fit in a 32-bit int.
    std::optional<long long>                contentLength;
    Text                                    contentLocation;
    Text                                    contentMd5;
    Text                                    contentRange;
    // One record for the whole value: "text/plain; charset=utf-8" is split into type text, subtype
    // plain and charset utf-8, and parameters not given stay null.
    std::optional<kivnet_HttpContentType>   contentType;
    When                                    expires;
    When                                    lastModified;

    static const kofber::MemberInfo k_INFO[19];
    static const char *const        k_LABELS[19];

    // Explicit, so that an allocator pointer or a bare nullptr does not turn into a field set by
    // itself.
    explicit kivnet_HttpBasicHeaderFields(
        kyrma::Allocator *basicAllocator = nullptr);
    // The defaulted second parameter keeps this a copy constructor. A plain copy passes null, so
    // its lists do not take over the original's allocator.
    kivnet_HttpBasicHeaderFields(const kivnet_HttpBasicHeaderFields &original,
                                 kyrma::Allocator *basicAllocator = nullptr);
    // Assigned lists keep the resource of the object on the left, because pmr allocators do not
    // move along with copy assignment.
    kivnet_HttpBasicHeaderFields &operator=(
        const kivnet_HttpBasicHeaderFields &) = default;

    // Calls f(member, row) in id order until a call returns non-zero. S is deduced as const or
    // non-const, so the same visitor serves reading and modifying.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.cacheControl, k_INFO[0]))
               || (rc = f(s.connection, k_INFO[1]))
               || (rc = f(s.date, k_INFO[2])) || (rc = f(s.pragma, k_INFO[3]))
               || (rc = f(s.trailer, k_INFO[4]))
               || (rc = f(s.transferEncoding, k_INFO[5]))
               || (rc = f(s.upgrade, k_INFO[6])) || (rc = f(s.via, k_INFO[7]))
               || (rc = f(s.warning, k_INFO[8])) || (rc = f(s.allow, k_INFO[9]))
               || (rc = f(s.contentEncoding, k_INFO[10]))
               || (rc = f(s.contentLanguage, k_INFO[11]))
               || (rc = f(s.contentLength, k_INFO[12]))
               || (rc = f(s.contentLocation, k_INFO[13]))
               || (rc = f(s.contentMd5, k_INFO[14]))
               || (rc = f(s.contentRange, k_INFO[15]))
               || (rc = f(s.contentType, k_INFO[16]))
               || (rc = f(s.expires, k_INFO[17]))
               || (rc = f(s.lastModified, k_INFO[18])));
        return rc;
    }

    // Compares member by member and also the base, which must itself be comparable or this
    // operator would be deleted. A null text differs from an empty one and the order within lists
    // counts, but allocators play no part.
    friend bool operator==(const kivnet_HttpBasicHeaderFields &,
                           const kivnet_HttpBasicHeaderFields &) = default;
};

// Ids count from 0 again, so an id means nothing without its set: 7 is Host here and Via in the
// basic set.
class kivnet_HttpRequestHeaderFields
: public kivnet_HttpFieldSet_Imp<kivnet_HttpRequestHeaderFields> {
  public:
    using List = std::pmr::vector<std::pmr::string>;
    using Text = std::optional<std::pmr::string>;
    using When = std::optional<kemt::DatetimeTz>;

    List                           accept;
    List                           acceptCharset;
    List                           acceptEncoding;
    List                           acceptLanguage;
    Text                           authorization;
    Text                           expect;
    Text                           from;
    // Name and port are held apart, and the port is itself optional because a Host value may omit
    // it.
    std::optional<kivnet_HttpHost> host;
    Text                           ifMatch;
    When                           ifModifiedSince;
    Text                           ifNoneMatch;
    // Kept as text, unlike the two date conditions around it, because HTTP allows either an entity
    // tag or a date here.
    Text                           ifRange;
    When                           ifUnmodifiedSince;
    // Null and 0 must stay distinct: in HTTP, 0 tells a proxy not to forward the request any
    // further, while null sets no limit.
    std::optional<int>             maxForwards;
    Text                           proxyAuthorization;
    Text                           range;
    Text                           referer;
    Text                           te;
    Text                           userAgent;

    static const kofber::MemberInfo k_INFO[19];
    static const char *const        k_LABELS[19];

    explicit kivnet_HttpRequestHeaderFields(
        kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpRequestHeaderFields(
        const kivnet_HttpRequestHeaderFields &original,
        kyrma::Allocator                     *basicAllocator = nullptr);
    kivnet_HttpRequestHeaderFields &operator=(
        const kivnet_HttpRequestHeaderFields &) = default;

    // The row index is written out for each member, so inserting a field in the middle means
    // renumbering the calls after it together with both tables.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.accept, k_INFO[0]))
               || (rc = f(s.acceptCharset, k_INFO[1]))
               || (rc = f(s.acceptEncoding, k_INFO[2]))
               || (rc = f(s.acceptLanguage, k_INFO[3]))
               || (rc = f(s.authorization, k_INFO[4]))
               || (rc = f(s.expect, k_INFO[5])) || (rc = f(s.from, k_INFO[6]))
               || (rc = f(s.host, k_INFO[7])) || (rc = f(s.ifMatch, k_INFO[8]))
               || (rc = f(s.ifModifiedSince, k_INFO[9]))
               || (rc = f(s.ifNoneMatch, k_INFO[10]))
               || (rc = f(s.ifRange, k_INFO[11]))
               || (rc = f(s.ifUnmodifiedSince, k_INFO[12]))
               || (rc = f(s.maxForwards, k_INFO[13]))
               || (rc = f(s.proxyAuthorization, k_INFO[14]))
               || (rc = f(s.range, k_INFO[15]))
               || (rc = f(s.referer, k_INFO[16])) || (rc = f(s.te, k_INFO[17]))
               || (rc = f(s.userAgent, k_INFO[18])));
        return rc;
    }

    friend bool operator==(const kivnet_HttpRequestHeaderFields &,
                           const kivnet_HttpRequestHeaderFields &) = default;
};

class kivnet_HttpResponseHeaderFields
: public kivnet_HttpFieldSet_Imp<kivnet_HttpResponseHeaderFields> {
  public:
    using Text = std::optional<std::pmr::string>;

    Text               acceptRanges;
    // Null when no Age was received, so an age of 0 seconds remains a value of its own.
    std::optional<int> age;
    Text               eTag;
    Text               location;
    Text               proxyAuthenticate;
    // HTTP permits either a number of seconds or a date, so the text is stored and the reader has
    // to tell them apart.
    Text               retryAfter;
    Text               server;
    Text               vary;
    Text               wwwAuthenticate;

    static const kofber::MemberInfo k_INFO[9];
    static const char *const        k_LABELS[9];

    explicit kivnet_HttpResponseHeaderFields(
        kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpResponseHeaderFields(
        const kivnet_HttpResponseHeaderFields &original,
        kyrma::Allocator                      *basicAllocator = nullptr);
    // Copies all nine members, so fields that are null in the source become null here too; nothing
    // is merged.
    kivnet_HttpResponseHeaderFields &operator=(
        const kivnet_HttpResponseHeaderFields &) = default;

    // Same contract as in the other two sets, with nine calls; the result is 0 after a full pass
    // or the first non-zero value that f returned.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.acceptRanges, k_INFO[0])) || (rc = f(s.age, k_INFO[1]))
               || (rc = f(s.eTag, k_INFO[2]))
               || (rc = f(s.location, k_INFO[3]))
               || (rc = f(s.proxyAuthenticate, k_INFO[4]))
               || (rc = f(s.retryAfter, k_INFO[5]))
               || (rc = f(s.server, k_INFO[6])) || (rc = f(s.vary, k_INFO[7]))
               || (rc = f(s.wwwAuthenticate, k_INFO[8])));
        return rc;
    }

    friend bool operator==(const kivnet_HttpResponseHeaderFields &,
                           const kivnet_HttpResponseHeaderFields &) = default;
};

#endif
