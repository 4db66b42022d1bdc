/*
 * Turns a request line, header and body into the bytes of an HTTP/1.1 request. generateHead writes
 * the request line, hands the header to generateFields, and closes with the empty line; the fields
 * pass through HeaderFieldGenerator, whose line method checks name and value before it writes.
 * Head output goes straight to the caller's stream buffer, so a failure part way leaves the
 * earlier lines there. generateBody works on blobs apart from this and keeps no state, so the
 * caller must choose a coding that agrees with the header fields it sent.
 */
#include <kivnet_httpgeneratorutil.h>

#include <kivnet_httpheader.h>
#include <kivnet_httprecords.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// The separators are part of the names, so printDate adds none after them. Index 0 is Sunday, one
// less than dayOfWeek().
const char *const k_WEEKDAYS[] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ",
                                  "Thu, ", "Fri, ", "Sat, "};
const char *const k_MONTHS[]   = {"Jan ", "Feb ", "Mar ", "Apr ",
                                  "May ", "Jun ", "Jul ", "Aug ",
                                  "Sep ", "Oct ", "Nov ", "Dec "};

// Accepts the characters of an HTTP token. Explicit ranges are used, so the result does not depend
// on the locale; space, colon and bytes above 127 fall through to false.
bool isTchar(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')
        || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'':
      case '*': case '+': case '-': case '.': case '^': case '_':
      case '`': case '|': case '~':
        return true;
    }
    return false;
}

// Writes one field per call, "name: value\r\n", after checking what a
// value could smuggle; each write returns 0 or -1.  A value is formed in a
// scratch stream first so that it is checked whole before any of it goes
// out.
class HeaderFieldGenerator {
  public:
    explicit HeaderFieldGenerator(std::ostream &out) : d_out(out) {}

    // An absent value writes nothing and counts as success, while a present but empty one still
    // produces a line, "name: ".
    int text(const char *name, const std::optional<std::pmr::string> &v)
    {
        return v ? line(name, *v) : 0;
    }
    int integer(const char *name, const std::optional<int> &v)
    {
        return v ? line(name, std::to_string(*v)) : 0;
    }
    int integer(const char *name, const std::optional<long long> &v)
    {
        return v ? line(name, std::to_string(*v)) : 0;
    }
    // A present value equal to the default datetime is still written, as "0", because printDate
    // maps it to that text.
    int date(const char *name, const std::optional<kemt::DatetimeTz> &v)
    {
        if (!v) {
            return 0;
        }
        std::ostringstream s;
        kivnet_HttpGeneratorUtil::printDate(s, v->localDatetime(),
                                            v->offset());
        return line(name, s.str());
    }
    // Writes one line per element rather than a comma-separated list. An empty vector writes
    // nothing; a refused element stops the loop after the lines before it have gone out.
    int texts(const char *name, const std::pmr::vector<std::pmr::string> &v)
    {
        for (const auto &e : v) {
            if (line(name, e)) {
                return -1;
            }
        }
        return 0;
    }
    int codings(const char                                            *name,
                const std::pmr::vector<kivnet_HttpTransferEncoding::Value> &v)
    {
        for (const auto e : v) {
            const char *s = kivnet_HttpTransferEncoding::toAscii(e);
            // The null test must come first: a number outside the enumeration has no name, and
            // building a string_view from null is undefined.
            if (!s || line(name, s)) {
                return -1;
            }
        }
        return 0;
    }
    int methods(const char                                         *name,
                const std::pmr::vector<kivnet_HttpRequestMethod::Value> &v)
    {
        for (const auto e : v) {
            const char *s = kivnet_HttpRequestMethod::toAscii(e);
            if (!s || line(name, s)) {
                return -1;
            }
        }
        return 0;
    }
    int host(const char *name, const std::optional<kivnet_HttpHost> &v)
    {
        if (!v) {
            return 0;
        }
        std::string s;
        appendHost(&s, *v);
        return line(name, s);
    }
    // Joins type and subtype, then the parameters that are present, in a fixed order: "multipart",
    // "form-data", charset "utf-8" and boundary "xyz" give "multipart/form-data; charset=utf-8;
    // boundary=xyz". Parameter values are copied as they are, without quotes.
    int contentType(const char                                  *name,
                    const std::optional<kivnet_HttpContentType> &v)
    {
        if (!v) {
            return 0;
        }
        std::string s(v->type);
        s += '/';
        s += v->subType;
        appendParameter(&s, "; charset=", v->charset);
        appendParameter(&s, "; boundary=", v->boundary);
        appendParameter(&s, "; id=", v->id);
        appendParameter(&s, "; name=", v->name);
        return line(name, s);
    }
    // Writes one line per record. Protocol name and comment are optional, so a full record reads
    // "HTTP/1.1 proxy:3128 (squid)" and a minimal one "1.0 gw".
    int via(const char *name, const std::pmr::vector<kivnet_HttpViaRecord> &v)
    {
        for (const auto &e : v) {
            std::string s;
            if (e.protocolName) {
                s += *e.protocolName;
                s += '/';
            }
            s += e.protocolVersion;
            s += ' ';
            appendHost(&s, e.viaHost);
            if (e.comment) {
                s += " (";
                s += *e.comment;
                s += ')';
            }
            if (line(name, s)) {
                return -1;
            }
        }
        return 0;
    }

    // The other writers of this class end here, so this is the one place where fields are checked
    // and written. A new field kind should build its value as text and call this rather than write
    // to d_out, or the check for line breaks is bypassed.
    int line(std::string_view name, std::string_view value)
    {
        if (!kivnet_HttpGeneratorUtil::isValidFieldName(name)
            || !kivnet_HttpGeneratorUtil::isValidFieldText(value)) {
            return -1;
        }
        d_out << name << ": " << value << "\r\n";
        // Stream errors stay set, so a failure while writing is still visible here after the last
        // insertion.
        return d_out ? 0 : -1;
    }

  private:
    static void appendHost(std::string *s, const kivnet_HttpHost &h)
    {
        *s += h.name;
        if (h.port) {
            *s += ':';
            *s += std::to_string(*h.port);
        }
    }
    static void appendParameter(std::string                           *s,
                                const char                            *label,
                                const std::optional<std::pmr::string> &v)
    {
        if (v) {
            *s += label;
            *s += *v;
        }
    }

    // Held by reference: the stream must outlive the generator.
    std::ostream &d_out;
};

// Writes the fields in the order of the chain below. The || operators stop at the first non-zero
// rc, so later fields are not written after a failure; the bool result of the chain is discarded
// because rc carries the outcome. Moving an entry changes the wire order.
int generateFields(HeaderFieldGenerator &g, const kivnet_HttpRequestHeader &h)
{
    const kivnet_HttpBasicHeaderFields   &b = h.basicFields();
    const kivnet_HttpRequestHeaderFields &r = h.requestFields();
    int                                   rc = 0;
    (void)((rc = g.text("Cache-Control", b.cacheControl))
           || (rc = g.text("Connection", b.connection))
           || (rc = g.date("Date", b.date))
           || (rc = g.text("Pragma", b.pragma))
           || (rc = g.text("Trailer", b.trailer))
           || (rc = g.codings("Transfer-Encoding", b.transferEncoding))
           || (rc = g.text("Upgrade", b.upgrade))
           || (rc = g.via("Via", b.via))
           || (rc = g.text("Warning", b.warning))
           || (rc = g.methods("Allow", b.allow))
           || (rc = g.texts("Content-Encoding", b.contentEncoding))
           || (rc = g.texts("Content-Language", b.contentLanguage))
           || (rc = g.integer("Content-Length", b.contentLength))
           || (rc = g.text("Content-Location", b.contentLocation))
           || (rc = g.text("Content-MD5", b.contentMd5))
           || (rc = g.text("Content-Range", b.contentRange))
           || (rc = g.contentType("Content-Type", b.contentType))
           || (rc = g.date("Expires", b.expires))
           || (rc = g.date("Last-Modified", b.lastModified))
           || (rc = g.texts("Accept", r.accept))
           || (rc = g.texts("Accept-Charset", r.acceptCharset))
           || (rc = g.texts("Accept-Encoding", r.acceptEncoding))
           || (rc = g.texts("Accept-Language", r.acceptLanguage))
           || (rc = g.text("Authorization", r.authorization))
           || (rc = g.text("Expect", r.expect))
           || (rc = g.text("From", r.from))
           || (rc = g.host("Host", r.host))
           || (rc = g.text("If-Match", r.ifMatch))
           || (rc = g.date("If-Modified-Since", r.ifModifiedSince))
           || (rc = g.text("If-None-Match", r.ifNoneMatch))
           || (rc = g.text("If-Range", r.ifRange))
           || (rc = g.date("If-Unmodified-Since", r.ifUnmodifiedSince))
           || (rc = g.integer("Max-Forwards", r.maxForwards))
           || (rc = g.text("Proxy-Authorization", r.proxyAuthorization))
           || (rc = g.text("Range", r.range))
           || (rc = g.text("Referer", r.referer))
           || (rc = g.text("TE", r.te))
           || (rc = g.text("User-Agent", r.userAgent)));
    if (rc) {
        return rc;
    }
    // These names are supplied at run time, unlike the literals above, so the name check in line()
    // matters most here. A name with an empty list of values writes nothing.
    for (const auto &field : h.extendedFields()) {
        if (g.texts(field.first.c_str(), field.second)) {
            return -1;
        }
    }
    return 0;
}

}  // close unnamed namespace

// Refuses the empty name, which the loop alone would accept, and names such as "X Bad" or "X:Bad".
bool kivnet_HttpGeneratorUtil::isValidFieldName(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!isTchar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool kivnet_HttpGeneratorUtil::isValidFieldText(std::string_view text)
{
    // The length of 3 is needed: built from the bare literal, the view would end before the NUL
    // and that byte would not be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3))
           == std::string_view::npos;
}

// Each stage has its own code, so the caller can tell how far the output got: with e_BAD_FIELD the
// request line is already in `output`, with e_BAD_END the fields are too.
int kivnet_HttpGeneratorUtil::generateHead(
    std::streambuf                 *output,
    const kivnet_HttpRequestLine   &requestLine,
    const kivnet_HttpRequestHeader &header)
{
    std::ostream out(output);
    const char  *method = kivnet_HttpRequestMethod::toAscii(requestLine.method);
    // Checked before the first insertion, so a refused request line leaves `output` untouched.
    if (!method || !isValidFieldText(requestLine.requestUri)) {
        return e_BAD_REQUEST_LINE;
    }
    out << method << ' ' << requestLine.requestUri << " HTTP/"
        << requestLine.majorVersion << '.' << requestLine.minorVersion
        << "\r\n";
    if (!out) {
        return e_BAD_REQUEST_LINE;
    }
    HeaderFieldGenerator generator(out);
    if (generateFields(generator, header)) {
        return e_BAD_FIELD;
    }
    out << "\r\n";
    // Passes the flush on to the stream buffer, so an error it reports in syncing also ends as
    // e_BAD_END.
    out.flush();
    return out ? 0 : e_BAD_END;
}

int kivnet_HttpGeneratorUtil::generateBody(
    kuwb::Blob                        *output,
    const kuwb::Blob                  &body,
    kivnet_HttpTransferEncoding::Value coding)
{
    // Without chunk framing nothing marks the end of the body, so an empty body appends nothing
    // visible.
    if (coding == kivnet_HttpTransferEncoding::IDENTITY) {
        kuwb::BlobUtil::append(output, body);
        return 0;
    }
    // An empty body must skip this block: a chunk of size 0 is the end marker, and the real one
    // below would then follow as stray bytes.
    if (body.length() > 0) {
        // Ample room: a 32-bit size takes at most 8 hex digits, plus CR, LF and the NUL, 11 bytes.
        // A body of 26 bytes gives "1a\r\n", and n leaves out the NUL.
        char      size[24];
        const int n = std::snprintf(size, sizeof size, "%x\r\n",
                                    static_cast<unsigned>(body.length()));
        kuwb::BlobUtil::appendBytes(output, size, n);
        kuwb::BlobUtil::append(output, body);
        kuwb::BlobUtil::appendBytes(output, "\r\n", 2);
    }
    // The zero-size chunk followed by an empty line, meaning no trailer fields.
    kuwb::BlobUtil::appendBytes(output, "0\r\n\r\n", 5);
    return 0;
}

void kivnet_HttpGeneratorUtil::printDate(std::ostream         &stream,
                                         const kemt::Datetime &datetime,
                                         int                   offset)
{
    // Returns before the fill character is changed, so there is nothing to restore on this path.
    if (datetime == kemt::Datetime()) {
        stream << "0";
        return;
    }
    // The fill stays in force until reset, but a width lasts for one number only, which is why
    // width() is set again before each field.
    const char      fill = stream.fill('0');
    const kemt::Date date = datetime.date();
    const int        weekday = date.dayOfWeek() - 1;
    const int        month   = date.month() - 1;
    // An index outside the table prints "Err" instead of reading past the array.
    stream << (weekday >= 0 && weekday < 7 ? k_WEEKDAYS[weekday] : "Err, ");
    stream.width(2);
    stream << date.day() << ' ';
    stream << (month >= 0 && month < 12 ? k_MONTHS[month] : "Err ");
    stream.width(4);
    stream << date.year() << ' ';
    stream.width(2);
    stream << datetime.hour() << ':';
    stream.width(2);
    stream << datetime.minute() << ':';
    stream.width(2);
    stream << datetime.second();
    // The sign is printed apart from the digits because a negative offset would put a minus into
    // both parts: -330 % 60 is -30. With the magnitude, -300 gives "-0500" and 330 gives "+0530".
    const int magnitude = offset < 0 ? -offset : offset;
    stream << (offset < 0 ? '-' : '+');
    stream.width(2);
    stream << magnitude / 60;
    stream.width(2);
    stream << magnitude % 60;
    stream.fill(fill);
}
