/*
 * Holds the member tables, constructors and printers of the HTTP records. For the three
 * codec-visible records, `each` pairs members with `k_INFO` rows by index, while the inherited
 * print walks `k_LABELS` by position, so rows, labels and `each` have to change together.
 * Constructors resolve the allocator through one helper before handing it to their plain strings.
 * The status and request lines have no such tables and write their own text, sharing `indent`.
 */
#include <kivnet_httprecords.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace {

using kofber::FormattingMode;

// The record constructors default their allocator to null, but a polymorphic allocator must not be
// built on a null resource, so the pointer goes through `orDefault` first.
std::pmr::memory_resource *recordResource(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

}  // namespace

// kivnet_HttpHost

const kofber::MemberInfo kivnet_HttpHost::k_INFO[2] = {
    {0, "name", 4, "", FormattingMode::e_TEXT},
    {1, "port", 4, "", FormattingMode::e_DEC},
};
// Each label carries its own " = ", because print writes the value straight after it. A host
// without a port prints as "[ Name = h Port = NULL ]".
const char *const kivnet_HttpHost::k_LABELS[2] = {"Name = ", "Port = "};

kivnet_HttpHost::kivnet_HttpHost(kyrma::Allocator *basicAllocator)
: name(recordResource(basicAllocator))
{
}

kivnet_HttpHost::kivnet_HttpHost(const kivnet_HttpHost &original,
                                 kyrma::Allocator      *basicAllocator)
: name(original.name, recordResource(basicAllocator))
, port(original.port)
{
}

// kivnet_HttpContentType

const kofber::MemberInfo kivnet_HttpContentType::k_INFO[6] = {
    {0, "type", 4, "", FormattingMode::e_TEXT},
    {1, "subType", 7, "", FormattingMode::e_TEXT},
    {2, "charset", 7, "", FormattingMode::e_TEXT},
    {3, "boundary", 8, "", FormattingMode::e_TEXT},
    {4, "id", 2, "", FormattingMode::e_TEXT},
    {5, "name", 4, "", FormattingMode::e_TEXT},
};
// The name lengths in the rows above are written by hand and must match the text, such as 8 for
// "boundary": lookup by name compares the length first, so a wrong one makes the member
// unreachable by name.
const char *const kivnet_HttpContentType::k_LABELS[6] = {
    "Type = ", "SubType = ", "Charset = ", "Boundary = ", "Id = ", "Name = "};

kivnet_HttpContentType::kivnet_HttpContentType(kyrma::Allocator *basicAllocator)
: type(recordResource(basicAllocator))
, subType(recordResource(basicAllocator))
{
}

kivnet_HttpContentType::kivnet_HttpContentType(
    const kivnet_HttpContentType &original,
    kyrma::Allocator             *basicAllocator)
: type(original.type, recordResource(basicAllocator))
, subType(original.subType, recordResource(basicAllocator))
, charset(original.charset)
, boundary(original.boundary)
, id(original.id)
, name(original.name)
{
}

// kivnet_HttpViaRecord

const kofber::MemberInfo kivnet_HttpViaRecord::k_INFO[4] = {
    {0, "protocolName", 12, "", FormattingMode::e_TEXT},
    {1, "protocolVersion", 15, "", FormattingMode::e_TEXT},
    {2, "viaHost", 7, "", FormattingMode::e_DEFAULT},
    {3, "comment", 7, "", FormattingMode::e_TEXT},
};
// The host prints through its own operator, which nests the brackets: "ViaHost = [ Name = fred
// Port = NULL ]".
const char *const kivnet_HttpViaRecord::k_LABELS[4] = {
    "ProtocolName = ", "ProtocolVersion = ", "ViaHost = ", "Comment = "};

// `viaHost` gets the allocator itself rather than a resource, since the host's constructor
// resolves it again.
kivnet_HttpViaRecord::kivnet_HttpViaRecord(kyrma::Allocator *basicAllocator)
: protocolVersion(recordResource(basicAllocator))
, viaHost(basicAllocator)
{
}

kivnet_HttpViaRecord::kivnet_HttpViaRecord(
    const kivnet_HttpViaRecord &original,
    kyrma::Allocator           *basicAllocator)
: protocolName(original.protocolName)
, protocolVersion(original.protocolVersion, recordResource(basicAllocator))
, viaHost(original.viaHost, basicAllocator)
, comment(original.comment)
{
}

// kivnet_HttpStatusLine

kivnet_HttpStatusLine::kivnet_HttpStatusLine(kyrma::Allocator *basicAllocator)
: reasonPhrase(recordResource(basicAllocator))
{
}

kivnet_HttpStatusLine::kivnet_HttpStatusLine(
    const kivnet_HttpStatusLine &original,
    kyrma::Allocator            *basicAllocator)
: reasonPhrase(original.reasonPhrase, recordResource(basicAllocator))
, majorVersion(original.majorVersion)
, minorVersion(original.minorVersion)
, statusCode(original.statusCode)
{
}

// Puts the reason first and adds neither indentation nor newline; the three-argument form orders
// the members differently, so the two texts are not interchangeable.
std::ostream &kivnet_HttpStatusLine::print(std::ostream &out) const
{
    return out << "[ ReasonPhrase = " << reasonPhrase
               << " MajorVersion = " << majorVersion
               << " MinorVersion = " << minorVersion
               << " StatusCode = " << statusCode << " ]";
}

namespace {

// Writes nothing for a level of zero or below. A negative `spacesPerLevel` counts by its
// magnitude: level 2 with -4 gives 8 spaces. Its sign matters to the callers, which use it to
// decide on the newline.
void indent(std::ostream &out, int level, int spacesPerLevel)
{
    if (level > 0) {
        const int spaces = spacesPerLevel < 0 ? -spacesPerLevel : spacesPerLevel;
        for (int i = 0; i < level * spaces; ++i) {
            out << ' ';
        }
    }
}

}  // close unnamed namespace

std::ostream &kivnet_HttpStatusLine::print(std::ostream &out,
                                           int           level,
                                           int           spacesPerLevel) const
{
    indent(out, level, spacesPerLevel);
    out << "[ MajorVersion = " << majorVersion
        << " MinorVersion = " << minorVersion << " StatusCode = " << statusCode
        << " ReasonPhrase = " << reasonPhrase << " ]";
    // Zero still ends the line; a negative value alone suppresses the newline.
    if (spacesPerLevel >= 0) {
        out << '\n';
    }
    return out;
}

std::ostream &operator<<(std::ostream &out, const kivnet_HttpStatusLine &v)
{
    return v.print(out);
}

// kivnet_HttpRequestLine

kivnet_HttpRequestLine::kivnet_HttpRequestLine(kyrma::Allocator *basicAllocator)
: requestUri(recordResource(basicAllocator))
{
}

kivnet_HttpRequestLine::kivnet_HttpRequestLine(
    const kivnet_HttpRequestLine &original,
    kyrma::Allocator             *basicAllocator)
: requestUri(original.requestUri, recordResource(basicAllocator))
, majorVersion(original.majorVersion)
, minorVersion(original.minorVersion)
, method(original.method)
{
}

// With the default arguments, level 0 and -1 spaces, the text has no indentation and no newline.
std::ostream &kivnet_HttpRequestLine::print(std::ostream &out,
                                            int           level,
                                            int           spacesPerLevel) const
{
    indent(out, level, spacesPerLevel);
    // Streaming a null `const char *` is undefined behavior, so a method without a name is written
    // as NULL.
    const char *name = kivnet_HttpRequestMethod::toAscii(method);
    out << "[ Method = " << (name ? name : "NULL")
        << " RequestUri = " << requestUri << " MajorVersion = " << majorVersion
        << " MinorVersion = " << minorVersion << " ]";
    if (spacesPerLevel >= 0) {
        out << '\n';
    }
    return out;
}
