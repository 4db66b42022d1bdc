/*
 * Supplies the constant tables and the constructors of the three field sets. Each set has two
 * parallel tables, one with the HTTP name, its length and the codec's formatting mode, the other
 * with the label used for printing. Both are indexed by member id, and the visitor in the header
 * pairs member and row by that same number, so the order of rows is part of the contract. The
 * constructors decide which memory the lists use, while the optional members start out null or are
 * copied from the original. The tables are constant, so all objects can share them.
 */
#include <kivnet_httpheaderfields.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace {

using kofber::FormattingMode;

// The constructors' default argument is null, but a pmr container must be given a resource that is
// not null. Each list initialised in the constructors here gets its resource through this
// function.
std::pmr::memory_resource *resource(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

}  // namespace

// Row n carries id n. The third column is the length of the name without its terminator and must
// match it exactly, as "Content-Length" and 14 do, because lookup goes by length first; a wrong
// number makes the field unfindable. The mode follows the member's type: text and lists of text
// use e_TEXT, the integer uses e_DEC, and dates, enumerations and records use e_DEFAULT.
const kofber::MemberInfo kivnet_HttpBasicHeaderFields::k_INFO[19] = {
    {0, "Cache-Control", 13, "", FormattingMode::e_TEXT},
    {1, "Connection", 10, "", FormattingMode::e_TEXT},
    {2, "Date", 4, "", FormattingMode::e_DEFAULT},
    {3, "Pragma", 6, "", FormattingMode::e_TEXT},
    {4, "Trailer", 7, "", FormattingMode::e_TEXT},
    {5, "Transfer-Encoding", 17, "", FormattingMode::e_DEFAULT},
    {6, "Upgrade", 7, "", FormattingMode::e_TEXT},
    {7, "Via", 3, "", FormattingMode::e_DEFAULT},
    {8, "Warning", 7, "", FormattingMode::e_TEXT},
    {9, "Allow", 5, "", FormattingMode::e_DEFAULT},
    {10, "Content-Encoding", 16, "", FormattingMode::e_TEXT},
    {11, "Content-Language", 16, "", FormattingMode::e_TEXT},
    {12, "Content-Length", 14, "", FormattingMode::e_DEC},
    {13, "Content-Location", 16, "", FormattingMode::e_TEXT},
    {14, "Content-MD5", 11, "", FormattingMode::e_TEXT},
    {15, "Content-Range", 13, "", FormattingMode::e_TEXT},
    {16, "Content-Type", 12, "", FormattingMode::e_DEFAULT},
    {17, "Expires", 7, "", FormattingMode::e_DEFAULT},
    {18, "Last-Modified", 13, "", FormattingMode::e_DEFAULT},
};
// Same order as k_INFO, spelled without hyphens: row 14 is "Content-MD5" there and "ContentMd5 = "
// here. The array has a fixed size, so a forgotten row still compiles, shifts the labels after it
// to the wrong members and leaves a null pointer at the end.
const char *const kivnet_HttpBasicHeaderFields::k_LABELS[19] = {
    "CacheControl = ",
    "Connection = ",
    "Date = ",
    "Pragma = ",
    "Trailer = ",
    "TransferEncoding = ",
    "Upgrade = ",
    "Via = ",
    "Warning = ",
    "Allow = ",
    "ContentEncoding = ",
    "ContentLanguage = ",
    "ContentLength = ",
    "ContentLocation = ",
    "ContentMd5 = ",
    "ContentRange = ",
    "ContentType = ",
    "Expires = ",
    "LastModified = ",
};

// The resource has to be given to the lists now, because a pmr vector keeps the one it was built
// with and hands it on to the strings it creates later. The optionals hold nothing yet, so they
// have nothing to receive.
kivnet_HttpBasicHeaderFields::kivnet_HttpBasicHeaderFields(
    kyrma::Allocator *basicAllocator)
: transferEncoding(resource(basicAllocator))
, via(resource(basicAllocator))
, allow(resource(basicAllocator))
, contentEncoding(resource(basicAllocator))
, contentLanguage(resource(basicAllocator))
{
}

// Each list is copied with an explicit resource. Without that argument a pmr container's copy
// would use the default resource, not the one requested here. As the initialisers are written by
// hand, a member left out of them would still compile and would start empty in the copy.
kivnet_HttpBasicHeaderFields::kivnet_HttpBasicHeaderFields(
    const kivnet_HttpBasicHeaderFields &original,
    kyrma::Allocator *basicAllocator)
: cacheControl(original.cacheControl)
, connection(original.connection)
, date(original.date)
, pragma(original.pragma)
, trailer(original.trailer)
, transferEncoding(original.transferEncoding, resource(basicAllocator))
, upgrade(original.upgrade)
, via(original.via, resource(basicAllocator))
, warning(original.warning)
, allow(original.allow, resource(basicAllocator))
, contentEncoding(original.contentEncoding, resource(basicAllocator))
, contentLanguage(original.contentLanguage, resource(basicAllocator))
, contentLength(original.contentLength)
, contentLocation(original.contentLocation)
, contentMd5(original.contentMd5)
, contentRange(original.contentRange)
, contentType(original.contentType)
, expires(original.expires)
, lastModified(original.lastModified)
{
}

// No name here also occurs in the basic table, so looking in the basic set first cannot hide a
// request field. Several names share a length, such as Accept-Encoding and Accept-Language with
// 15, so the characters decide between them.
const kofber::MemberInfo kivnet_HttpRequestHeaderFields::k_INFO[19] = {
    {0, "Accept", 6, "", FormattingMode::e_TEXT},
    {1, "Accept-Charset", 14, "", FormattingMode::e_TEXT},
    {2, "Accept-Encoding", 15, "", FormattingMode::e_TEXT},
    {3, "Accept-Language", 15, "", FormattingMode::e_TEXT},
    {4, "Authorization", 13, "", FormattingMode::e_TEXT},
    {5, "Expect", 6, "", FormattingMode::e_TEXT},
    {6, "From", 4, "", FormattingMode::e_TEXT},
    {7, "Host", 4, "", FormattingMode::e_DEFAULT},
    {8, "If-Match", 8, "", FormattingMode::e_TEXT},
    {9, "If-Modified-Since", 17, "", FormattingMode::e_DEFAULT},
    {10, "If-None-Match", 13, "", FormattingMode::e_TEXT},
    {11, "If-Range", 8, "", FormattingMode::e_TEXT},
    {12, "If-Unmodified-Since", 19, "", FormattingMode::e_DEFAULT},
    {13, "Max-Forwards", 12, "", FormattingMode::e_DEC},
    {14, "Proxy-Authorization", 19, "", FormattingMode::e_TEXT},
    {15, "Range", 5, "", FormattingMode::e_TEXT},
    {16, "Referer", 7, "", FormattingMode::e_TEXT},
    {17, "TE", 2, "", FormattingMode::e_TEXT},
    {18, "User-Agent", 10, "", FormattingMode::e_TEXT},
};
// The labels stay in step with the request rows by position alone; "Te = " at index 17 belongs to
// the row named "TE".
const char *const kivnet_HttpRequestHeaderFields::k_LABELS[19] = {
    "Accept = ",
    "AcceptCharset = ",
    "AcceptEncoding = ",
    "AcceptLanguage = ",
    "Authorization = ",
    "Expect = ",
    "From = ",
    "Host = ",
    "IfMatch = ",
    "IfModifiedSince = ",
    "IfNoneMatch = ",
    "IfRange = ",
    "IfUnmodifiedSince = ",
    "MaxForwards = ",
    "ProxyAuthorization = ",
    "Range = ",
    "Referer = ",
    "Te = ",
    "UserAgent = ",
};

// Only the four Accept lists need memory settings up front; the other fifteen members are
// optionals and start null.
kivnet_HttpRequestHeaderFields::kivnet_HttpRequestHeaderFields(
    kyrma::Allocator *basicAllocator)
: accept(resource(basicAllocator))
, acceptCharset(resource(basicAllocator))
, acceptEncoding(resource(basicAllocator))
, acceptLanguage(resource(basicAllocator))
{
}

// The four lists take the new object's resource and the rest follow in declaration order, which is
// the order in which C++ initialises them whatever the order written here.
kivnet_HttpRequestHeaderFields::kivnet_HttpRequestHeaderFields(
    const kivnet_HttpRequestHeaderFields &original,
    kyrma::Allocator *basicAllocator)
: accept(original.accept, resource(basicAllocator))
, acceptCharset(original.acceptCharset, resource(basicAllocator))
, acceptEncoding(original.acceptEncoding, resource(basicAllocator))
, acceptLanguage(original.acceptLanguage, resource(basicAllocator))
, authorization(original.authorization)
, expect(original.expect)
, from(original.from)
, host(original.host)
, ifMatch(original.ifMatch)
, ifModifiedSince(original.ifModifiedSince)
, ifNoneMatch(original.ifNoneMatch)
, ifRange(original.ifRange)
, ifUnmodifiedSince(original.ifUnmodifiedSince)
, maxForwards(original.maxForwards)
, proxyAuthorization(original.proxyAuthorization)
, range(original.range)
, referer(original.referer)
, te(original.te)
, userAgent(original.userAgent)
{
}

// Nine rows with ids 0 to 8. Age is the one number, hence the one e_DEC; the other eight are text.
// As with the request table, no name repeats one from the basic set.
const kofber::MemberInfo kivnet_HttpResponseHeaderFields::k_INFO[9] = {
    {0, "Accept-Ranges", 13, "", FormattingMode::e_TEXT},
    {1, "Age", 3, "", FormattingMode::e_DEC},
    {2, "ETag", 4, "", FormattingMode::e_TEXT},
    {3, "Location", 8, "", FormattingMode::e_TEXT},
    {4, "Proxy-Authenticate", 18, "", FormattingMode::e_TEXT},
    {5, "Retry-After", 11, "", FormattingMode::e_TEXT},
    {6, "Server", 6, "", FormattingMode::e_TEXT},
    {7, "Vary", 4, "", FormattingMode::e_TEXT},
    {8, "WWW-Authenticate", 16, "", FormattingMode::e_TEXT},
};
// Index 8 pairs "WwwAuthenticate = " with the field name "WWW-Authenticate"; these spellings are
// what printing shows, so they do not serve for lookup.
const char *const kivnet_HttpResponseHeaderFields::k_LABELS[9] = {
    "AcceptRanges = ",
    "Age = ",
    "ETag = ",
    "Location = ",
    "ProxyAuthenticate = ",
    "RetryAfter = ",
    "Server = ",
    "Vary = ",
    "WwwAuthenticate = ",
};

// This set has no lists, so there is no container to hand a resource to. Text set later through
// kivnet_HttpFieldParser gets its storage from that parser's own resource member.
kivnet_HttpResponseHeaderFields::kivnet_HttpResponseHeaderFields(
    kyrma::Allocator *basicAllocator)
{
    // nothing allocates before a value is set
    (void)basicAllocator;
}

// Listing the members one by one means a new field needs its line here as well, or copies would
// silently lose it.
kivnet_HttpResponseHeaderFields::kivnet_HttpResponseHeaderFields(
    const kivnet_HttpResponseHeaderFields &original,
    kyrma::Allocator *basicAllocator)
: acceptRanges(original.acceptRanges)
, age(original.age)
, eTag(original.eTag)
, location(original.location)
, proxyAuthenticate(original.proxyAuthenticate)
, retryAfter(original.retryAfter)
, server(original.server)
, vary(original.vary)
, wwwAuthenticate(original.wwwAuthenticate)
{
    (void)basicAllocator;
}

