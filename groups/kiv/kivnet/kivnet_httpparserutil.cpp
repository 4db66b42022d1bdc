/*
 * Turns the bytes of an HTTP/1.1 message into names, values and typed records in two stages. The
 * stream stage looks one byte ahead with peekByte, consumes with takeByte and gathers text in a
 * Collector; parseFieldValue must follow parseFieldName on the same stream, since it starts right
 * behind the colon. The text stage starts at the parseValue overloads, which cut lists with
 * splitList and hand single values to parseDate, parseContentType, parseHost and parseVia. Those
 * are built from small scanners that move a local pointer and write the caller's cursor back only
 * on success. Between calls the only state is the caller's: stream position, byte count, allocator
 * memory and the target members.
 */
#include <kivnet_httpparserutil.h>

#include <kemma_sequentialallocator.h>
#include <kemt_calendarutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_time.h>

#include <cstring>
#include <limits>

namespace {

using Traits = std::streambuf::traits_type;

// Lies outside 0 to 255, so no byte value from peekByte can be taken for the end of the stream.
constexpr int k_EOF = -1;
constexpr int k_CR  = 13;
constexpr int k_LF  = 10;

// Leaves the byte in the stream, so a caller can decide on it and still let the next parser see
// it. The mask keeps byte 255 at 255, distinct from k_EOF.
int peekByte(std::streambuf *sb)
{
    const Traits::int_type c = sb->sgetc();
    return Traits::eq_int_type(c, Traits::eof()) ? k_EOF : int(c & 0xFF);
}

// Call only after peekByte has returned a byte: the count goes up whether or not sbumpc delivers
// one.
void takeByte(std::streambuf *sb, int *count)
{
    sb->sbumpc();
    ++*count;
}

// Folds ASCII letters alone and ignores the locale: 'A' (65) becomes 97, while bytes from 128 up
// stay as they are.
unsigned char lower(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

bool equalsCaseless(std::string_view text, const char *name)
{
    // Equal lengths are checked first, so the loop can index `name` by the size of `text` without
    // passing its terminator.
    if (text.size() != std::strlen(name)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower(name[i])) {
            return false;
        }
    }
    return true;
}

// Bytes collected into memory from a sequential allocator, the buffer
// doubling when full.  It asks for exactly the doubled size: taking the
// rest of the allocator's block as well would leave every later field a
// fresh block, and the allocator's blocks double in size, so a header of
// a few dozen fields would ask for gigabytes.
class Collector {
  public:
    explicit Collector(kemma::SequentialAllocator *allocator)
    : d_allocator_p(allocator)
    {
    }

    void push(char c)
    {
        // Also true for the first byte, when both are 0, so an unused collector takes no memory
        // from the allocator.
        if (d_size == d_capacity) {
            grow();
        }
        d_data[d_size++] = c;
    }

    // The view points into the allocator's memory and outlives the collector, but not a release of
    // the allocator. With nothing pushed it is an empty view on a null pointer.
    std::string_view view() const { return std::string_view(d_data, d_size); }

  private:
    void grow()
    {
        // A field of 100 bytes takes 64 and then 128 bytes. The outgrown buffer is not handed back
        // here; it stays with the allocator.
        std::size_t capacity = d_capacity ? 2 * d_capacity : 64;
        char       *data     = static_cast<char *>(
            d_allocator_p->allocate(capacity));
        // Skipped on the first growth, when d_data is still null.
        if (d_size) {
            std::memcpy(data, d_data, d_size);
        }
        d_data     = data;
        d_capacity = capacity;
    }

    kemma::SequentialAllocator *d_allocator_p;
    char                       *d_data     = nullptr;
    // Never exceeds d_capacity; the two are equal exactly when the next push has to grow.
    std::size_t                 d_size     = 0;
    std::size_t                 d_capacity = 0;
};

// Gives 0 to 15, or -1 for anything else including k_EOF, so callers use a negative result as the
// end of the digits.
int hexValue(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Collects the digits as an unsigned magnitude and applies the sign last. The negative limit is
// one higher because the lowest value has no positive counterpart: for int, 2147483648 is accepted
// after '-' and refused without it. Neither output is written on failure, and the first byte that
// is not a digit is left for the caller.
template <class T>
int parseSignedInteger(T *value, const char **cursor, const char *end)
{
    const char *p        = *cursor;
    bool        negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // A sign with no digit behind it fails here, as does an empty range.
    if (p == end || *p < '0' || *p > '9') {
        return -1;
    }
    // Accumulate the magnitude; beyond the type's range fails.
    const unsigned long long limit =
        negative ? (unsigned long long)(std::numeric_limits<T>::max()) + 1
                 : (unsigned long long)(std::numeric_limits<T>::max());
    unsigned long long magnitude = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        magnitude = magnitude * 10 + unsigned(*p - '0');
        if (magnitude > limit) {
            return -1;
        }
        ++p;
    }
    *value  = negative ? T(0 - magnitude) : T(magnitude);
    *cursor = p;
    return 0;
}

// At most two digits (at least one).
int parseTwoDigits(int *value, const char **cursor, const char *end)
{
    const char *p = *cursor;
    int         v = 0;
    int         n = 0;
    // Stopping after two digits lets parseDate split a zone such as "0130" into 01 and 30 with two
    // calls; parseInteger would read it as 130.
    while (p < end && n < 2 && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        ++n;
    }
    if (n == 0) {
        return -1;
    }
    *value  = v;
    *cursor = p;
    return 0;
}

// name, white space, "=", white space, then a quoted string or a token.
int parseParameter(std::string_view *name, std::string *value,
                   const char **cursor, const char *end)
{
    const char *p = *cursor;
    // The codes tell the cases apart: -1 when the text runs out, -2 when something other than "="
    // follows the name. `name` stays a view into the text, while `value` is a copy because
    // resolving escapes can change the bytes.
    if (p == end) {
        return -1;
    }
    kivnet_HttpParserUtil::parseToken(name, &p, end);
    kivnet_HttpParserUtil::skipWhiteSpace(&p, end);
    if (p == end) {
        return -1;
    }
    if (*p != '=') {
        return -2;
    }
    ++p;
    kivnet_HttpParserUtil::skipWhiteSpace(&p, end);
    if (p == end) {
        return -1;
    }
    if (*p == '"') {
        if (int rc = kivnet_HttpParserUtil::parseQuotedString(value, &p, end)) {
            return rc;
        }
    }
    else {
        std::string_view token;
        kivnet_HttpParserUtil::parseToken(&token, &p, end);
        value->assign(token);
    }
    *cursor = p;
    return 0;
}

// A std::optional does not pass an allocator on to the string it creates, so callers fetch the
// resource of a neighbouring string and name it in emplace.
std::pmr::memory_resource *resourceOf(const std::pmr::string &s)
{
    return s.get_allocator().resource();
}

template <class T, class PARSE>
int parseEnumList(std::pmr::vector<T> *member, std::string_view text,
                  PARSE parse)
{
    std::vector<std::string_view> elements;
    kivnet_HttpParserUtil::splitList(&elements, text);
    for (std::string_view e : elements) {
        // The element is added before parsing because the parser writes straight into the vector's
        // last slot. Elements from earlier calls stay in front of it.
        member->push_back(T(0));
        // The length is passed along because an element is a slice of the text and has no
        // terminator of its own.
        if (parse(&member->back(), e.data(), int(e.size()))) {
            return -1;  // the failed element stays, with value 0
        }
    }
    return 0;
}

}  // namespace

// Character classes

bool kivnet_HttpParserUtil::isFieldNameByte(unsigned char c)
{
    return c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '('
           && c != ':';
}

// The bytes listed here are where parseToken stops, which is how callers get to see a "/", "=",
// ";", quote or comment right behind a token.
bool kivnet_HttpParserUtil::isTokenByte(unsigned char c)
{
    switch (c) {
      case '\t': case '\n': case '\r': case ' ': case '"': case '(':
      case ')':  case ',':  case '/':  case ':': case ';': case '<':
      case '>':  case '=':  case '@':  case '[': case ']':
        return false;
    }
    return true;
}

// Stream operations

int kivnet_HttpParserUtil::parseFieldName(
    std::string_view           *name,
    int                        *count,
    kemma::SequentialAllocator *allocator,
    std::streambuf             *stream,
    int                         maxBytes)
{
    // The first byte decides the case: CR starts the empty line that ends the block, and a byte
    // outside the name class fails before any memory is used.
    int c = peekByte(stream);
    if (c == k_EOF) {
        return 1;
    }
    if (c == k_CR) {
        takeByte(stream, count);
        c = peekByte(stream);
        if (c == k_EOF) {
            return 1;
        }
        if (c != k_LF) {
            return -1;
        }
        takeByte(stream, count);
        return 2;
    }
    if (!isFieldNameByte(static_cast<unsigned char>(c))) {
        return -2;
    }
    Collector buffer(allocator);
    while (c != k_EOF && isFieldNameByte(static_cast<unsigned char>(c))) {
        takeByte(stream, count);
        // Checked after the byte is taken, so exactly maxBytes bytes still pass. The count is
        // never reset here, so a caller that keeps passing the same one limits the whole block,
        // not a single field.
        if (*count > maxBytes) {
            return 3;
        }
        buffer.push(char(c));
        c = peekByte(stream);
    }
    // Blanks between the name and the colon are consumed and counted but not stored, so "Host :"
    // gives "Host".
    while (c == ' ' || c == '\t') {
        takeByte(stream, count);
        if (*count > maxBytes) {
            return 3;
        }
        c = peekByte(stream);
    }
    if (c == k_EOF) {
        return 1;
    }
    if (c != ':') {
        return -2;
    }
    // The colon is consumed here, so the next byte of the stream is the first one of the value.
    takeByte(stream, count);
    *name = buffer.view();
    return 0;
}

int kivnet_HttpParserUtil::parseFieldValue(
    std::string_view           *value,
    int                        *count,
    kemma::SequentialAllocator *allocator,
    std::streambuf             *stream,
    int                         maxBytes)
{
    // Nothing at all to read: `value` is left untouched, unlike the end of the stream inside a
    // line, which hands over what was collected.
    if (peekByte(stream) == k_EOF) {
        return 1;
    }
    Collector buffer(allocator);
    // Each round reads one line and then looks at the byte after it. For "a", CR LF, " b", CR LF
    // and a next field the result is "a", CR LF, " b": the inner break is kept, the last one is
    // consumed but not stored. Blanks right after the colon stay in the value.
    for (;;) {
        // One line, up to its CR LF.
        for (;;) {
            const int c = peekByte(stream);
            if (c == k_EOF) {
                *value = buffer.view();
                return 1;
            }
            takeByte(stream, count);
            if (*count > maxBytes) {
                return 3;
            }
            // A CR without LF behind it is not a line end and is stored like any other byte.
            if (c == k_CR && peekByte(stream) == k_LF) {
                takeByte(stream, count);
                if (*count > maxBytes) {
                    return 3;
                }
                break;
            }
            buffer.push(char(c));
        }
        // The line end alone does not finish a value; only a following byte other than SP or HT,
        // or the end of the stream, does. That byte is just looked at and left for the next
        // parseFieldName.
        const int next = peekByte(stream);
        if (next != ' ' && next != '\t') {
            break;
        }
        buffer.push('\r');  // a folded line keeps its break
        buffer.push('\n');
    }
    *value = buffer.view();
    return 0;
}

int kivnet_HttpParserUtil::parseChunkHeader(std::uint64_t  *size,
                                            int            *count,
                                            std::streambuf *stream)
{
    int c = peekByte(stream);
    if (c == k_EOF) {
        return 1;
    }
    // Taking this line break here lets one function serve the first chunk, which has none before
    // it, and all later ones. The caller must have consumed exactly the chunk's data before
    // calling again.
    if (c == k_CR) {  // the end of the previous chunk's data
        takeByte(stream, count);
        c = peekByte(stream);
        if (c == k_EOF) {
            return 1;
        }
        if (c != k_LF) {
            return -1;
        }
        takeByte(stream, count);
        c = peekByte(stream);
    }
    if (c == k_EOF) {
        return 1;
    }
    // At least one digit is required; without this check an empty size would read as 0, the size
    // that ends a chunked body.
    if (hexValue(c) < 0) {
        return -1;
    }
    std::uint64_t value  = 0;
    int           digits = 0;
    while (c != k_EOF && hexValue(c) >= 0) {
        // Sixteen digits of 4 bits fill the 64 bits exactly, so the shift below never drops a set
        // bit. Leading zeros count as digits too.
        if (++digits > 16) {
            return -1;
        }
        // "1a" gives 1, then 1 * 16 + 10 = 26.
        value = value << 4 | unsigned(hexValue(c));
        takeByte(stream, count);
        c = peekByte(stream);
    }
    // Skips whatever stands between the digits and the CR, so "1a;x=y" still yields 26.
    while (c != k_CR) {  // chunk extensions are ignored
        if (c == k_EOF) {
            return 1;
        }
        takeByte(stream, count);
        c = peekByte(stream);
    }
    takeByte(stream, count);
    c = peekByte(stream);
    if (c == k_EOF) {
        return 1;
    }
    if (c != k_LF) {
        return -1;
    }
    // The size is handed over only once the whole line has been read. Size 0 is returned like any
    // other, and the lines after it stay in the stream.
    takeByte(stream, count);
    *size = value;
    return 0;
}

// Text operations

void kivnet_HttpParserUtil::skipWhiteSpace(const char **cursor, const char *end)
{
    const char *p     = *cursor;
    int         depth = 0;
    while (p < end) {
        const char c = *p;
        // Tested before the comment depth, so a CR LF without a following SP or HT stops the scan
        // even inside a comment.
        if (c == '\r') {
            if (end - p >= 2 && p[1] == '\n') {
                if (end - p >= 3 && (p[2] == ' ' || p[2] == '\t')) {
                    p += 3;  // a folded line
                    continue;
                }
                break;
            }
            ++p;
            continue;
        }
        // Comes before the depth test so that an inner "(" is counted: "(a(b)c)x" goes 1, 2, 1, 0
        // and stops at "x".
        if (c == '(') {
            ++depth;
            ++p;
            continue;
        }
        if (depth > 0) {
            if (c == ')') {
                --depth;
            }
            else if (c == '\\' && end - p >= 2) {
                // Steps over the backslash, and the increment below over the escaped byte, so "\)"
                // does not close the comment.
                ++p;
            }
            ++p;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            ++p;
            continue;
        }
        break;
    }
    *cursor = p;
}

void kivnet_HttpParserUtil::skipBlanks(const char **cursor, const char *end)
{
    const char *p = *cursor;
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    *cursor = p;
}

void kivnet_HttpParserUtil::parseToken(std::string_view *token,
                                       const char      **cursor,
                                       const char       *end)
{
    // The token is a view into the caller's text, not a copy, and is taken from the old cursor
    // before that moves. An empty token is no error here; callers that need one must check.
    const char *p = *cursor;
    while (p < end && isTokenByte(static_cast<unsigned char>(*p))) {
        ++p;
    }
    *token  = std::string_view(*cursor, std::size_t(p - *cursor));
    *cursor = p;
}

int kivnet_HttpParserUtil::parseQuotedString(std::string *value,
                                             const char **cursor,
                                             const char  *end)
{
    const char *p = *cursor;
    if (p == end) {
        return -1;
    }
    if (*p != '"') {
        return -2;
    }
    ++p;
    // The old content is gone from here on, so after a missing closing quote `value` holds a
    // partial string while the cursor has not moved.
    value->clear();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            *cursor = p;
            return 0;
        }
        // The byte after a backslash is taken literally, so an escaped quote becomes part of the
        // value instead of ending it.
        if (c == '\\') {
            if (p == end) {
                return -1;
            }
            value->push_back(*p++);
            continue;
        }
        value->push_back(c);
    }
    return -1;
}

int kivnet_HttpParserUtil::parseInteger(int *value, const char **cursor,
                                        const char *end)
{
    return parseSignedInteger(value, cursor, end);
}

int kivnet_HttpParserUtil::parseInteger(long long *value, const char **cursor,
                                        const char *end)
{
    return parseSignedInteger(value, cursor, end);
}

// "HTTP/1.1 200 OK" is read as the token HTTP, "/", 1, ".", 1, 200 and the rest "OK". Blanks are
// allowed between the parts, and the protocol name matches in either case.
int kivnet_HttpParserUtil::parseStatusLine(kivnet_HttpStatusLine *statusLine,
                                           std::string_view       text)
{
    const char      *p   = text.data();
    const char      *end = p + text.size();
    std::string_view token;
    parseToken(&token, &p, end);
    if (!equalsCaseless(token, "HTTP")) {
        return -1;
    }
    skipBlanks(&p, end);
    if (p == end || *p != '/') {
        return -1;
    }
    ++p;
    skipBlanks(&p, end);
    int major, minor, status;
    if (parseInteger(&major, &p, end)) {
        return -1;
    }
    skipBlanks(&p, end);
    if (p == end || *p != '.') {
        return -1;
    }
    ++p;
    skipBlanks(&p, end);
    if (parseInteger(&minor, &p, end)) {
        return -1;
    }
    skipBlanks(&p, end);
    if (parseInteger(&status, &p, end)) {
        return -1;
    }
    skipBlanks(&p, end);
    // Stored only after all three numbers have parsed, so a failure leaves the caller's record as
    // it was. The reason phrase is everything left and may be empty.
    statusLine->majorVersion = major;
    statusLine->minorVersion = minor;
    statusLine->statusCode   = status;
    statusLine->reasonPhrase.assign(p, std::size_t(end - p));
    return 0;
}

// The elements are views into `text`, which must outlive them. Blanks are dropped only after a
// comma: "a ,b" gives "a " and "b". Neighbouring commas give an empty element.
void kivnet_HttpParserUtil::splitList(std::vector<std::string_view> *elements,
                                      std::string_view               text)
{
    const char *p     = text.data();
    const char *end   = p + text.size();
    const char *start = p;
    elements->clear();
    while (p < end) {
        const char c = *p;
        if (c == '"' || c == '[') {
            // Up to the closing quote or bracket; a backslash escapes.
            const char close = c == '"' ? '"' : ']';
            ++p;
            while (p < end && *p != close) {
                // An escaped byte is stepped over together with its backslash, so a quoted \" does
                // not end the string and a comma behind it does not split. The length test keeps
                // `p` from passing `end`.
                p += (*p == '\\' && end - p >= 2) ? 2 : 1;
            }
            if (p < end) {
                ++p;
            }
            continue;
        }
        if (c == '(') {
            int depth = 1;
            ++p;
            while (p < end && depth > 0) {
                if (*p == '(') {
                    ++depth;
                }
                else if (*p == ')') {
                    --depth;
                }
                else if (*p == '\\' && end - p >= 2) {
                    ++p;
                }
                ++p;
            }
            continue;
        }
        if (c == ',') {
            elements->emplace_back(start, std::size_t(p - start));
            ++p;
            skipBlanks(&p, end);
            start = p;
            continue;
        }
        ++p;
    }
    // The last element has no comma behind it and is added unconditionally, so even empty text
    // gives one, empty, element.
    elements->emplace_back(start, std::size_t(end - start));
}

// The single values

int kivnet_HttpParserUtil::parseDate(kemt::DatetimeTz *result,
                                     std::string_view  text)
{
    static const char *const k_WEEKDAYS[] = {"Mon", "Tue", "Wed", "Thu",
                                             "Fri", "Sat", "Sun"};
    static const char *const k_MONTHS[]   = {"Jan", "Feb", "Mar", "Apr",
                                             "May", "Jun", "Jul", "Aug",
                                             "Sep", "Oct", "Nov", "Dec"};
    const char *p   = text.data();
    const char *end = p + text.size();

    // An optional weekday followed by a comma.
    {
        // Tried on a second pointer, so that `p` moves only when both a weekday and its comma are
        // there. The weekday is not compared with the date.
        const char      *q = p;
        std::string_view token;
        parseToken(&token, &q, end);
        bool weekday = false;
        for (const char *name : k_WEEKDAYS) {
            weekday = weekday || equalsCaseless(token, name);
        }
        if (weekday) {
            skipWhiteSpace(&q, end);
            if (q < end && *q == ',') {
                p = q + 1;
            }
        }
    }
    int day, year, hour, minute, second = 0;
    skipWhiteSpace(&p, end);
    if (parseInteger(&day, &p, end)) {
        return -1;
    }
    skipWhiteSpace(&p, end);
    std::string_view monthName;
    parseToken(&monthName, &p, end);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (equalsCaseless(monthName, k_MONTHS[i])) {
            month = i + 1;
        }
    }
    if (month == 0) {
        return -1;
    }
    skipWhiteSpace(&p, end);
    if (parseInteger(&year, &p, end)) {
        return -1;
    }
    skipWhiteSpace(&p, end);
    if (parseInteger(&hour, &p, end)) {
        return -1;
    }
    skipWhiteSpace(&p, end);
    if (p == end || *p != ':') {
        return -1;
    }
    ++p;
    skipWhiteSpace(&p, end);
    if (parseInteger(&minute, &p, end)) {
        return -1;
    }
    skipWhiteSpace(&p, end);
    // Seconds are optional and stay 0 when left out: "08:49 GMT" is 08:49:00.
    if (p < end && *p == ':') {
        ++p;
        skipWhiteSpace(&p, end);
        if (parseInteger(&second, &p, end)) {
            return -1;
        }
        skipWhiteSpace(&p, end);
    }

    // The zone is required.
    int offset = 0;
    if (p == end) {
        return -1;
    }
    // Numeric zones become signed minutes: "-0530" is -(5 * 60 + 30) = -330. Named zones come from
    // the table below, where EST gives -5 * 60 = -300.
    if (*p == '+' || *p == '-') {
        const int sign = *p == '-' ? -1 : 1;
        ++p;
        skipWhiteSpace(&p, end);
        int zoneHours, zoneMinutes;
        if (parseTwoDigits(&zoneHours, &p, end)) {
            return -1;
        }
        skipWhiteSpace(&p, end);
        if (parseTwoDigits(&zoneMinutes, &p, end)) {
            return -1;
        }
        offset = sign * (zoneHours * 60 + zoneMinutes);
    }
    else {
        static const struct {
            const char *name;
            int         hours;
        } k_ZONES[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4},
                       {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                       {"PST", -8}, {"PDT", -7}};
        std::string_view zone;
        parseToken(&zone, &p, end);
        bool found = false;
        for (const auto &z : k_ZONES) {
            if (equalsCaseless(zone, z.name)) {
                offset = z.hours * 60;
                found  = true;
            }
        }
        if (!found) {
            return -1;
        }
    }

    // Date, time and offset are checked in turn before the object that holds them is built. A date
    // has to be accepted by both the calendar and the Date type.
    if (day <= 0 || !kemt::CalendarUtil::isValidYearMonthDay(year, month, day)
        || !kemt::Date::isValidYearMonthDay(year, month, day)) {
        return -1;
    }
    // 24:00:00 is the one time with hour 24 that is let through, and it is built as a default Time
    // below. 24:00:01 fails the range test, and so does second 60.
    const bool endOfDay = hour == 24 && minute == 0 && second == 0;
    if (!endOfDay
        && (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
            || second > 59)) {
        return -1;
    }
    const kemt::Datetime local(kemt::Date(year, month, day),
                               endOfDay ? kemt::Time()
                                        : kemt::Time(hour, minute, second));
    // The checking setter: an offset within +-1439, and 24:00 only at 0.
    if (!kemt::DatetimeTz::isValid(local, offset)) {
        return -1;
    }
    *result = kemt::DatetimeTz(local, offset);
    return 0;
}

int kivnet_HttpParserUtil::parseContentType(kivnet_HttpContentType *result,
                                            std::string_view        text)
{
    const char *p   = text.data();
    const char *end = p + text.size();
    if (p == end) {
        return -1;
    }
    skipWhiteSpace(&p, end);
    std::string_view type, subType;
    parseToken(&type, &p, end);
    skipWhiteSpace(&p, end);
    if (p == end) {
        return -1;
    }
    if (*p != '/') {
        return -2;
    }
    ++p;
    skipWhiteSpace(&p, end);
    parseToken(&subType, &p, end);
    skipWhiteSpace(&p, end);

    // Work goes on in a copy, so a malformed parameter leaves the caller's value alone. The copy
    // starts from the old content, so a parameter the text does not name keeps its earlier value.
    kivnet_HttpContentType parsed(*result);
    parsed.type.assign(type);
    parsed.subType.assign(subType);
    std::pmr::memory_resource *resource = resourceOf(result->type);
    // Ends at the first byte that is not ";". Once a ";" is seen a whole parameter must follow, so
    // "text/html;" gives -2.
    while (p < end && *p == ';') {
        ++p;
        skipWhiteSpace(&p, end);
        std::string_view name;
        std::string      value;
        if (parseParameter(&name, &value, &p, end)) {
            return -2;
        }
        skipWhiteSpace(&p, end);
        // Parameters with other names are still parsed, to get past them, and then dropped. When a
        // name is repeated the last value wins, because emplace replaces the former one.
        std::optional<std::pmr::string> *target =
            equalsCaseless(name, "CHARSET")    ? &parsed.charset
            : equalsCaseless(name, "BOUNDARY") ? &parsed.boundary
            : equalsCaseless(name, "ID")       ? &parsed.id
            : equalsCaseless(name, "NAME")     ? &parsed.name
                                               : nullptr;
        if (target) {
            target->emplace(value, resource);
        }
    }
    *result = parsed;
    return 0;
}

int kivnet_HttpParserUtil::parseHost(kivnet_HttpHost *result,
                                     std::string_view text)
{
    // Cleared up front and filled in place, so a bad port returns -1 with the name already set and
    // no port. "example.com:8080" gives that name and 8080; without a colon the port stays empty.
    result->name.clear();
    result->port.reset();
    const char *p   = text.data();
    const char *end = p + text.size();
    const char *q   = p;
    while (q < end && *q != ' ' && *q != '\t' && *q != ':') {
        ++q;
    }
    result->name.assign(p, std::size_t(q - p));
    p = q;
    skipBlanks(&p, end);
    if (p == end) {
        return 0;
    }
    if (*p != ':') {
        return -1;
    }
    ++p;
    skipBlanks(&p, end);
    int port;
    if (parseInteger(&port, &p, end)) {
        return -1;
    }
    result->port = port;
    return 0;  // anything after the port is ignored
}

int kivnet_HttpParserUtil::parseVia(kivnet_HttpViaRecord *result,
                                    std::string_view      text)
{
    const char *p   = text.data();
    const char *end = p + text.size();
    if (p == end) {
        return -1;
    }
    std::pmr::memory_resource *resource = resourceOf(result->protocolVersion);
    skipWhiteSpace(&p, end);
    std::string_view token;
    parseToken(&token, &p, end);
    skipWhiteSpace(&p, end);
    if (p == end) {
        return -1;
    }
    result->protocolName.reset();
    result->comment.reset();
    // Only the byte after the first token shows what that token was. In "HTTP/1.1 proxy" it is the
    // protocol name and a second token is the version; in "1.1 proxy" it is the version itself.
    if (*p == '/') {
        ++p;
        result->protocolName.emplace(token, resource);
        skipWhiteSpace(&p, end);
        if (p == end) {
            return -1;
        }
        parseToken(&token, &p, end);
    }
    result->protocolVersion.assign(token);
    // Needed before the host and also passes over comments. A host must follow, so text that ends
    // here gives -1.
    skipWhiteSpace(&p, end);
    if (p == end) {
        return -1;
    }
    const char *q = p;
    while (q < end && *q != ' ' && *q != '\t' && *q != ':') {
        ++q;
    }
    result->viaHost.name.assign(p, std::size_t(q - p));
    result->viaHost.port.reset();
    p = q;
    // Blanks only from here on: skipWhiteSpace would swallow the parenthesised comment that is to
    // be stored.
    skipBlanks(&p, end);
    if (p == end) {
        return 0;
    }
    if (*p == ':') {
        ++p;
        skipBlanks(&p, end);
        int port;
        if (parseInteger(&port, &p, end)) {
            return -2;
        }
        result->viaHost.port = port;
        skipBlanks(&p, end);
    }
    if (p < end) {
        // Keeps everything left over, parentheses included: "1.1 proxy:80 (x)" stores "(x)".
        result->comment.emplace(p, std::size_t(end - p), resource);
    }
    return 0;
}

// Value parsers of the typed members

int kivnet_HttpParserUtil::parseValue(std::optional<std::pmr::string> *member,
                                      std::string_view                 text)
{
    // Assigning keeps the existing string's memory resource, while emplace creates a new string on
    // the default one. A repeated field replaces the former value.
    if (member->has_value()) {
        (*member)->assign(text);
    }
    else {
        member->emplace(text);
    }
    return 0;
}

int kivnet_HttpParserUtil::parseValue(std::optional<int> *member,
                                      std::string_view    text)
{
    const char *p   = text.data();
    const char *end = p + text.size();
    int         value;
    if (parseInteger(&value, &p, end)) {
        return -1;
    }
    // The whole text must be the number: "12 " is accepted, "12a" is not. The member changes only
    // on success.
    skipBlanks(&p, end);
    if (p != end) {
        return -1;
    }
    *member = value;
    return 0;
}

int kivnet_HttpParserUtil::parseValue(std::optional<long long> *member,
                                      std::string_view          text)
{
    const char *p   = text.data();
    const char *end = p + text.size();
    long long   value;
    if (parseInteger(&value, &p, end)) {
        return -1;
    }
    skipBlanks(&p, end);
    if (p != end) {
        return -1;
    }
    *member = value;
    return 0;
}

int kivnet_HttpParserUtil::parseValue(std::optional<kemt::DatetimeTz> *member,
                                      std::string_view                 text)
{
    // Parsed into a local, so a bad date neither fills an empty member nor overwrites a set one.
    kemt::DatetimeTz value;
    if (parseDate(&value, text)) {
        return -1;
    }
    *member = value;
    return 0;
}

int kivnet_HttpParserUtil::parseValue(
    std::optional<kivnet_HttpContentType> *member,
    std::string_view                       text)
{
    kivnet_HttpContentType value;
    // Seeds the parse with the present value, since parseContentType keeps parameters that the new
    // text leaves out.
    if (member->has_value()) {
        value = **member;
    }
    if (int rc = parseContentType(&value, text)) {
        return rc;
    }
    *member = value;
    return 0;
}

int kivnet_HttpParserUtil::parseValue(std::optional<kivnet_HttpHost> *member,
                                      std::string_view                text)
{
    if (!member->has_value()) {
        // parseHost needs an existing object to write to, so after a failure the member is set and
        // may hold a name without a port.
        member->emplace();
    }
    return parseHost(&**member, text);
}

int kivnet_HttpParserUtil::parseValue(
    std::pmr::vector<std::pmr::string> *member,
    std::string_view                    text)
{
    std::vector<std::string_view> elements;
    splitList(&elements, text);
    for (std::string_view e : elements) {
        // Appends, so a field that occurs several times adds up to one list. The elements are
        // copied into strings and do not depend on `text` afterwards.
        member->emplace_back(e);
    }
    return 0;
}

int kivnet_HttpParserUtil::parseValue(
    std::pmr::vector<kivnet_HttpTransferEncoding::Value> *member,
    std::string_view                                      text)
{
    return parseEnumList(member, text,
                         &kivnet_HttpTransferEncoding::fromString);
}

int kivnet_HttpParserUtil::parseValue(
    std::pmr::vector<kivnet_HttpRequestMethod::Value> *member,
    std::string_view                                   text)
{
    return parseEnumList(member, text, &kivnet_HttpRequestMethod::fromString);
}

int kivnet_HttpParserUtil::parseValue(
    std::pmr::vector<kivnet_HttpViaRecord> *member,
    std::string_view                        text)
{
    std::vector<std::string_view> elements;
    splitList(&elements, text);
    for (std::string_view e : elements) {
        // The record is filled in place. When parseVia fails, the partly filled record stays as
        // the last element and later elements are not looked at.
        member->emplace_back();
        if (parseVia(&member->back(), e)) {
            return -1;
        }
    }
    return 0;
}
