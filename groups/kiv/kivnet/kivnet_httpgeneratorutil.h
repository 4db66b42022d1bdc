#ifndef INCLUDED_KIVNET_HTTPGENERATORUTIL
#define INCLUDED_KIVNET_HTTPGENERATORUTIL

// The wire form of an HTTP/1.1 request a client sends: the request line,
// the header fields in one fixed order (general and entity fields, then
// request fields, then extension fields by name), the body in identity or
// chunked coding, and the date form of date-valued fields.
//
// Header values come from scripts, so the writer refuses what would let a
// value end its line early: CR, LF or NUL in the request URI or in a field
// value, and a field name that is not a token.  Nothing is written past
// the refused part; the caller drops the whole request.
//
// Pure functions; any thread.
//
//   kivnet_HttpRequestLine line;   line.requestUri = "/";
//   line.majorVersion = 1;         line.minorVersion = 1;
//   kivnet_HttpRequestHeader header;
//   header.addField("Host", "h:8080", false);
//   std::stringbuf out;
//   kivnet_HttpGeneratorUtil::generateHead(&out, line, header);   // 0
//   // "GET / HTTP/1.1\r\nHost: h:8080\r\n\r\n"

#include <kivnet_httpenums.h>

#include <iosfwd>
#include <streambuf>
#include <string_view>

class kivnet_HttpRequestHeader;
class kivnet_HttpRequestLine;

namespace kemt {
class Datetime;
}
namespace kuwb {
class Blob;
}

struct kivnet_HttpGeneratorUtil {
    enum {
        e_BAD_REQUEST_LINE = -1,  // request line not written or refused
        e_BAD_FIELD        = -2,  // a field not written or refused
        e_BAD_END          = -3   // the final empty line not written
    };

    // Writes the request line, the fields and the empty line to `output`:
    // 0, or one of the codes above.
    static int generateHead(std::streambuf               *output,
                            const kivnet_HttpRequestLine   &requestLine,
                            const kivnet_HttpRequestHeader &header);

    // Appends `body` to `output`: as it is (buffers shared) for IDENTITY,
    // else as one chunk followed by the last chunk.  Always 0.
    static int generateBody(kuwb::Blob                        *output,
                            const kuwb::Blob                  &body,
                            kivnet_HttpTransferEncoding::Value coding);

    // "Sun, 06 Nov 1994 08:49:37+0000" for `datetime` at `offset` minutes
    // from UTC; "0" for the default datetime.  The stream's fill character
    // is left as it was.
    static void printDate(std::ostream           &stream,
                          const kemt::Datetime   &datetime,
                          int                     offset);

    // Whether `name` can be written as a field name (a non-empty token).
    static bool isValidFieldName(std::string_view name);

    // Whether `text` can be written as a value or request URI (no CR, LF
    // or NUL).
    static bool isValidFieldText(std::string_view text);
};

#endif
