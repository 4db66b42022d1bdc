/*
 * Splits a topic string of the form //namespace/service/name:major.minor?tags into its fields and
 * walks its tags. The constructor does all the field work: parseSyntax cuts the string, then
 * checkBus accepts only one namespace and service pair, and the accessors rely on both having
 * passed. Tags are decoded later and one value at a time, when a TagIterator obtained from tags()
 * is moved along. A malformed tag value therefore does not make the parser invalid; it ends the
 * walk.
 */
#include <sqec_topicstringparser.h>

#include <kemb_numericparseutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrs_assert.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace sqec {
namespace {

KIVL_LOG_SET_CATEGORY("SQE.C");

constexpr std::string_view::size_type k_NPOS = std::string_view::npos;

// Only `text` is folded, and only for ASCII letters, so `word` must be given in lower case.
bool topicStringEqualsNoCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// True for an empty text, which lets an omitted version pass the syntax check and take its default
// later.
bool topicStringAllDigits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The decimal value of a digit string, saturated at INT_MAX.
int topicStringVersionValue(std::string_view digits)
{
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Stopping at the first value above INT_MAX keeps a long run of digits from overflowing:
        // "2147483648" gives 2147483647.
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return int(value);
}

int topicStringHexDigit(char c)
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

// Decodes a value written wholly as %XX groups: "%41%42" gives the two bytes "AB", while "%41B" is
// refused because its length is no multiple of 3. On failure `*valueSize` is untouched, but
// `value` may already hold some bytes.
int topicStringDecodeEscaped(char *value, int *valueSize,
                             std::string_view text)
{
    const std::size_t groups = text.size() / 3;
    // Both limits are checked before the loop, so its index stays inside the text and no more than
    // k_MAX_DATA bytes are written.
    bool ok = 0 == text.size() % 3 && groups <= std::size_t(
                                          TopicStringParser::TagIterator::k_MAX_DATA);
    for (std::size_t g = 0; ok && g < groups; ++g) {
        const int high = topicStringHexDigit(text[3 * g + 1]);
        const int low  = topicStringHexDigit(text[3 * g + 2]);
        // A digit of -1 must be caught before the two are shifted together.
        ok             = '%' == text[3 * g] && high >= 0 && low >= 0;
        if (ok) {
            value[g] = char(high << 4 | low);
        }
    }
    if (!ok) {
        KIVL_LOG_ERROR << "Failure to add new tag to the topic: "
                       << " Tag value: " << text;
        return -1;
    }
    *valueSize = int(groups);
    return 0;
}

// Turns "#" and a decimal number into eight bytes, lowest first: "#258" gives 02 01 and six zero
// bytes, and "#-1" gives eight FF bytes.
int topicStringDecodeInteger(char *value, int *valueSize,
                             std::string_view text)
{
    // At most 21 characters follow the "#", which with the terminator fit the 23 bytes below. The
    // longest 64-bit value, with its sign, needs 20.
    if (text.size() > 22) {
        return -1;
    }
    char digits[23];
    // A string_view has no terminator of its own, so the number is copied and closed with one.
    std::memcpy(digits, text.data() + 1, text.size() - 1);
    digits[text.size() - 1] = '\0';
    const char  *end    = nullptr;
    std::int64_t number = 0;
    // The parse must also stop exactly at the terminator, which refuses trailing text such as
    // "#12x".
    if (0 != kemb::NumericParseUtil::parseSignedInteger(
                 &end, &number, digits, 10, INT64_MIN, INT64_MAX) ||
        end != digits + (text.size() - 1)) {
        return -1;
    }
    // Shifting the unsigned form gives the two's complement bytes for negative numbers too.
    const std::uint64_t u = std::uint64_t(number);
    for (int i = 0; i < 8; ++i) {
        value[i] = char((u >> (8 * i)) & 0xFF);
    }
    *valueSize = 8;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TagIterator

TopicStringParser::TagIterator::TagIterator()
: d_begin(nullptr)
, d_end(nullptr)
, d_stringIterator(nullptr)
, d_idBegin(nullptr)
, d_idEnd(nullptr)
, d_valueBegin(nullptr)
, d_valueEnd(nullptr)
, d_moreValues(false)
, d_dataSize(-1)
{
}

// The first character selects the encoding: "%" for escaped bytes, "#" for an integer, otherwise
// the text itself. A literal value that begins with one of these two must be escaped, "%23" for
// "#".
int TopicStringParser::TagIterator::decodeValue(char            *value,
                                                int             *valueSize,
                                                std::string_view text)
{
    KYRS_ASSERT_OPT(value);
    KYRS_ASSERT_OPT(valueSize);
    if (!value || !valueSize) {
        return -1;
    }
    // Must come before the first character is read below.
    if (text.empty()) {
        *valueSize = 0;
        return 0;
    }
    if ('%' == text[0]) {
        return topicStringDecodeEscaped(value, valueSize, text);
    }
    if ('#' == text[0]) {
        return topicStringDecodeInteger(value, valueSize, text);
    }
    if (text.size() > std::size_t(k_MAX_DATA)) {
        return -1;
    }
    std::memcpy(value, text.data(), text.size());
    *valueSize = int(text.size());
    return 0;
}

// Keeps pointers into `tagText`, whose characters must outlive the walk. The iterator already
// stands on the first value afterwards, so next() is called only to go on from there.
void TopicStringParser::TagIterator::reset(std::string_view tagText)
{
    d_begin          = tagText.data();
    d_end            = tagText.data() + tagText.size();
    d_stringIterator = d_begin;
    d_dataSize       = -1;
    readPair(true);
}

// Reads one value and leaves d_stringIterator behind its separator. For "a=1,2&b" the steps are a
// with "1", a with "2", then b with size 0. After the last value the pointer equals d_end; it
// turns null on the step after that, which marks the end.
void TopicStringParser::TagIterator::readPair(bool newTag)
{
    d_dataSize = -1;
    if (!d_stringIterator || d_stringIterator >= d_end) {
        d_stringIterator = nullptr;
        return;
    }
    const char *p = d_stringIterator;
    if (newTag) {
        d_idBegin = p;
        while (p < d_end && '=' != *p && '&' != *p) {
            ++p;
        }
        d_idEnd = p;
        if (p == d_end || '&' == *p) {
            // A tag without value.
            d_valueBegin     = nullptr;
            // No value means no list either, so the next step starts a new tag.
            d_valueEnd       = nullptr;
            d_moreValues     = false;
            d_stringIterator = p == d_end ? d_end : p + 1;
            d_dataSize       = 0;
            return;
        }
        ++p;  // past "="
    }
    d_valueBegin = p;
    while (p < d_end && ',' != *p && '&' != *p) {
        ++p;
    }
    // The id pointers are not touched when newTag is false, so further values in a comma list
    // report the same tag id.
    d_valueEnd       = p;
    d_moreValues     = p < d_end && ',' == *p;
    d_stringIterator = p == d_end ? d_end : p + 1;
    int size         = 0;
    // Separators are found before decoding, so a "," or "&" inside a value has to be escaped:
    // "%2C" or "%26".
    if (0 == decodeValue(d_data, &size,
                         std::string_view(d_valueBegin,
                                          std::size_t(d_valueEnd -
                                                      d_valueBegin)))) {
        d_dataSize = size;
    }
    else {
        d_stringIterator = nullptr;  // an undecodable value ends the walk
    }
}

void TopicStringParser::TagIterator::next()
{
    KYRS_ASSERT(d_stringIterator);
    if (!d_stringIterator) {
        d_dataSize = -1;
        return;
    }
    // After a comma the text goes on with another value of the same tag; otherwise with a new id.
    readPair(!d_moreValues);
}

std::string_view TopicStringParser::TagIterator::tagId() const
{
    KYRS_ASSERT(-1 != d_dataSize);
    if (-1 == d_dataSize) {
        return std::string_view();
    }
    return std::string_view(d_idBegin, std::size_t(d_idEnd - d_idBegin));
}

// Points at the iterator's own buffer, which the next step overwrites, so a caller that needs the
// bytes longer must copy them.
const char *TopicStringParser::TagIterator::data() const
{
    KYRS_ASSERT(-1 != d_dataSize);
    return d_data;
}

// 0 stands for a tag without value or with an empty one; -1 means that there is no current value.
int TopicStringParser::TagIterator::dataSize() const
{
    KYRS_ASSERT(-1 != d_dataSize);
    return d_dataSize;
}

// ---------------------------------------------------------------------------
// TopicStringParser

TopicStringParser::TopicStringParser(std::string_view topicString)
: d_string(topicString)
, d_syntacticValid(false)
, d_isValid(false)
{
    // The order matters: checkBus reads the syntax flag and the fields that parseSyntax fills.
    d_syntacticValid = parseSyntax();
    d_isValid        = checkBus();
}

// For "//kvo/mbus/fx:1.2?id=3" the slashes are found at 5 and 10 and the "?" at 17, which gives
// kvo, mbus, fx, 1, 2 and "id=3". A failure returns at once and leaves the later fields empty.
bool TopicStringParser::parseSyntax()
{
    const std::string_view s = d_string;
    if (s.size() < 2 || s[0] != '/' || s[1] != '/') {
        KIVL_LOG_ERROR << "Missing slashes at the beginning of topic string: "
                       << s;
        return false;
    }
    const auto first = s.find('/', 2);
    if (k_NPOS == first) {
        KIVL_LOG_ERROR
            << "Namespace field terminating slash is missing in topic string: "
            << s;
        return false;
    }
    d_nameSpace = s.substr(2, first - 2);
    if (d_nameSpace.empty()) {
        KIVL_LOG_ERROR << "Namespace field is empty in topic string: " << s;
        return false;
    }
    const auto second = s.find('/', first + 1);
    if (k_NPOS == second) {
        KIVL_LOG_ERROR << "Service Name field termination slash is missing in "
                          "topic string: "
                       << s;
        return false;
    }
    d_serviceName = s.substr(first + 1, second - first - 1);
    if (d_serviceName.empty()) {
        KIVL_LOG_ERROR << "Service Name field is empty in topic string: " << s;
        return false;
    }
    // The tags are cut off first, so a ":" or "." inside them is not taken for a version. Slashes
    // after the third field separator simply belong to the name.
    const auto query = s.find('?', second + 1);
    const auto headEnd = k_NPOS == query ? s.size() : query;
    if (k_NPOS != query) {
        d_tags = s.substr(query + 1);
    }
    const std::string_view head = s.substr(second + 1, headEnd - second - 1);
    const auto             colon = head.find(':');
    // Without a colon the count is npos, and substr takes the whole head as the name.
    d_name = head.substr(0, colon);
    if (k_NPOS != colon) {
        const std::string_view version = head.substr(colon + 1);
        const auto             dot     = version.find('.');
        d_major = version.substr(0, dot);
        if (k_NPOS != dot) {
            d_minor = version.substr(dot + 1);
        }
    }
    if (d_name.empty()) {
        KIVL_LOG_ERROR << "Topic field is empty in topic string: " << s;
        return false;
    }
    // An empty major passes and later reads as 1. In "1.2.3" the minor becomes "2.3" and fails the
    // digit test that follows.
    if (d_major.size() >= 128 || !topicStringAllDigits(d_major)) {
        KIVL_LOG_ERROR << "Major service version format is incorrect: " << s;
        return false;
    }
    if (d_minor.size() >= 128 || !topicStringAllDigits(d_minor)) {
        KIVL_LOG_ERROR << "Minor service version format is incorrect: " << s;
        return false;
    }
    return true;
}

bool TopicStringParser::checkBus()
{
    if (!d_syntacticValid) {
        KIVL_LOG_ERROR << "Incorrect topic string format: " << d_string;
        return false;
    }
    if (!topicStringEqualsNoCase(d_nameSpace, "kvo")) {
        KIVL_LOG_ERROR << "Incorrect namespace field in topic string format: "
                       << "Namespace: " << d_nameSpace;
        return false;
    }
    if (!topicStringEqualsNoCase(d_serviceName, "mbus")) {
        KIVL_LOG_ERROR
            << "Incorrect servicename field in topic string format: "
            << "ServiceName: " << d_serviceName;
        return false;
    }
    return true;
}

std::string_view TopicStringParser::topic() const
{
    KYRS_ASSERT(d_isValid);
    return d_name;
}

int TopicStringParser::majorVersion() const
{
    KYRS_ASSERT(d_isValid);
    // The digits were checked by parseSyntax, so the conversion needs no error path; an omitted
    // major is 1 and an omitted minor 0.
    return d_major.empty() ? 1 : topicStringVersionValue(d_major);
}

int TopicStringParser::minorVersion() const
{
    KYRS_ASSERT(d_isValid);
    return d_minor.empty() ? 0 : topicStringVersionValue(d_minor);
}

void TopicStringParser::tags(TagIterator *iterator) const
{
    KYRS_ASSERT(d_isValid);
    // An invalid parser hands over an empty text, which leaves the iterator at its end from the
    // start.
    iterator->reset(d_isValid ? d_tags : std::string_view());
}

}  // namespace sqec
