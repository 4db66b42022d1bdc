#ifndef INCLUDED_KIVNET_HTTPPARSERUTIL
#define INCLUDED_KIVNET_HTTPPARSERUTIL

// Reads the text forms of HTTP/1.1: field names and values as they arrive
// on a stream (folded lines kept with their CR LF), chunk-size lines, the
// status line, and the values of the typed header members (RFC 1123 dates
// with the named zones, integers, content types, hosts, Via elements and
// comma-separated lists).  Everything comes from outside the process, so
// every input gives a return code; nothing logs here (the caller does).
//
// Stream operations take single bytes of a stream buffer, add every byte
// they consume to the caller's count, and collect names and values in
// memory from the caller's sequential allocator (the whole header block is
// released at once).  Text operations work on a range [*cursor, end) and
// advance the cursor.
//
// Stateless; any thread on its own buffers.
//
//   std::string_view name;
//   int rc = kivnet_HttpParserUtil::parseFieldName(&name, &count, &alloc,
//                                                  &streamBuf, maxBytes);

#include <kivnet_httpenums.h>
#include <kivnet_httprecords.h>

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kemma {
class SequentialAllocator;
}
namespace kemt {
class DatetimeTz;
}

struct kivnet_HttpParserUtil {
    // Character classes

    // SP and HT only.
    static bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t'; }
    // Every byte but HT, LF, CR, SP, "(" and ":".
    static bool isFieldNameByte(unsigned char c);
    // Every byte but HT, LF, CR, SP and the separators "()<>@,;:\"/[]?={}"
    // less "?", "{", "}" and "\" (so those, the other control bytes and
    // bytes 127 to 255 are token bytes).
    static bool isTokenByte(unsigned char c);

    // Stream operations

    // 0 with the name; 2 for the empty line ending the block (CR LF
    // consumed); 1 at the end of the stream; -1 for CR without LF; -2 for a
    // byte that cannot start a name or a missing ":"; 3 once `*count`
    // passes `maxBytes`.
    static int parseFieldName(std::string_view           *name,
                              int                        *count,
                              kemma::SequentialAllocator *allocator,
                              std::streambuf             *stream,
                              int                         maxBytes);

    // 0 with the value (continuation lines appended after CR LF); 1 when
    // the stream ends inside it (with what was read); 3 once `*count`
    // passes `maxBytes`.
    static int parseFieldValue(std::string_view           *value,
                               int                        *count,
                               kemma::SequentialAllocator *allocator,
                               std::streambuf             *stream,
                               int                         maxBytes);

    // 0 with the chunk size (at most 16 hexadecimal digits; extensions
    // ignored); 1 at the end of the stream; -1 for a malformed line.
    static int parseChunkHeader(std::uint64_t  *size,
                                int            *count,
                                std::streambuf *stream);

    // Text operations

    // "HTTP/major.minor status reason": 0 or -1.
    static int parseStatusLine(kivnet_HttpStatusLine *statusLine,
                               std::string_view       text);

    // Skips SP, HT, bare LF, folded line breaks and (nested) comments.
    static void skipWhiteSpace(const char **cursor, const char *end);

    // Skips SP and HT.
    static void skipBlanks(const char **cursor, const char *end);

    // The longest run of token bytes (possibly empty).
    static void parseToken(std::string_view *token,
                           const char      **cursor,
                           const char       *end);

    // A quoted string with escapes resolved: 0; -2 when the range does not
    // start with a double quote; -1 for an empty range or a missing
    // closing quote.
    static int parseQuotedString(std::string *value,
                                 const char **cursor,
                                 const char  *end);

    // An optional sign and at least one digit: 0; -1 without a digit or
    // beyond the type's range.
    static int parseInteger(int *value, const char **cursor, const char *end);
    static int parseInteger(long long   *value,
                            const char **cursor,
                            const char  *end);

    // Value parsers of the typed members: 0 on success, else -1 or -2.
    static int parseValue(std::optional<std::pmr::string> *member,
                          std::string_view                 text);
    static int parseValue(std::optional<int> *member, std::string_view text);
    static int parseValue(std::optional<long long> *member,
                          std::string_view          text);
    static int parseValue(std::optional<kemt::DatetimeTz> *member,
                          std::string_view                 text);
    static int parseValue(std::optional<kivnet_HttpContentType> *member,
                          std::string_view                       text);
    static int parseValue(std::optional<kivnet_HttpHost> *member,
                          std::string_view                text);
    static int parseValue(std::pmr::vector<std::pmr::string> *member,
                          std::string_view                    text);
    static int parseValue(
        std::pmr::vector<kivnet_HttpTransferEncoding::Value> *member,
        std::string_view                                      text);
    static int parseValue(
        std::pmr::vector<kivnet_HttpRequestMethod::Value> *member,
        std::string_view                                   text);
    static int parseValue(std::pmr::vector<kivnet_HttpViaRecord> *member,
                          std::string_view                        text);

    // The single values behind the parsers above.
    static int parseDate(kemt::DatetimeTz *result, std::string_view text);
    static int parseContentType(kivnet_HttpContentType *result,
                                std::string_view        text);
    static int parseHost(kivnet_HttpHost *result, std::string_view text);
    static int parseVia(kivnet_HttpViaRecord *result, std::string_view text);

    // Cuts `text` into comma-separated elements (commas inside quoted
    // strings, bracketed sections and comments do not count).
    static void splitList(std::vector<std::string_view> *elements,
                          std::string_view               text);
};

#endif
