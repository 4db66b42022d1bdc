/*
 * Converts topics between bus strings and binary headers, and prints headers in a short and a
 * detailed form. fromString lets the string parser split the text, reads each "#" id with parseId,
 * then fills the header in order: topic id, version, tags. toString and the printers go the other
 * way, reading version and tags back through ProtocolUtil. The functions keep no state between
 * calls.
 */
#include <sqeat_topicutil.h>

#include <sqec_topicstringparser.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kemb_numericparseutil.h>
#include <kemb_printutil.h>

#include <cstdint>
#include <cstring>
#include <ostream>

namespace sqeat {
namespace {

void topicUtilVersion(const sqep::TopicBuffer &topic, int *major, int *minor)
{
    sqep::ProtocolUtil::version(topic.data(), major, minor);
}

// Reads the bytes most significant first and takes the top bit as the sign: FF FE becomes 0xFFFE
// and then -2. `size` must be 1 to 8, or the shift counts leave their range.
std::int64_t topicUtilSigned(const char *data, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = value << 8 | std::uint8_t(data[i]);
    }
    // Eight bytes already fill the result, and a shift by 64 would be undefined, so that size
    // skips the extension.
    if (size < 8 && (value >> (8 * size - 1) & 1)) {
        value |= ~std::uint64_t(0) << (8 * size);  // sign-extend
    }
    return std::int64_t(value);
}

}  // namespace

int TopicUtil::parseId(int *value, std::string_view text)
{
    // Twelve characters are "#" and the eleven of "-2147483648", the longest 32-bit number without
    // padding.
    if (text.empty() || text.size() > 12 || '#' != text[0]) {
        return -1;
    }
    // The view need not end in a null, so the digits are copied and terminated; eleven of them and
    // the null fit in this array.
    char digits[13];
    std::memcpy(digits, text.data() + 1, text.size() - 1);
    digits[text.size() - 1] = '\0';
    const char  *end    = nullptr;
    std::int64_t number = 0;
    const int    rc     = kemb::NumericParseUtil::parseSignedInteger(
        &end, &number, digits, 10, INT32_MIN, INT32_MAX);
    if (rc) {
        return rc;
    }
    // The number parser stops at the first character it cannot use, so "#5x" yields 5 with `end`
    // at the x. Requiring `end` at the terminator turns that into a failure.
    if (end != digits + (text.size() - 1)) {
        return -1;
    }
    *value = int(number);
    return 0;
}

int TopicUtil::fromString(sqep::TopicBuffer *result,
                          std::string_view   topicString)
{
    const sqec::TopicStringParser parser(topicString);
    if (!parser.isValid()) {
        return -1;
    }
    int       topicId = 0;
    const int rc      = parseId(&topicId, parser.topic());
    if (rc) {
        return rc;
    }
    // The header is first touched here, so a bad bus string or topic id leaves `*result` as it
    // was. A negative id is stored modulo 2^32: -5 becomes 4294967291.
    result->reset(std::uint32_t(topicId));
    const int major = parser.majorVersion();
    const int minor = parser.minorVersion();
    // A header without a version word reads back as 1.0, so that version is left out and the
    // header stays at its short size.
    if (major != 1 || minor != 0) {
        sqep::ProtocolUtil::setVersion(
            result->data(), sqep::ProtocolUtil::versionWord(major, minor));
    }
    sqec::TopicStringParser::TagIterator tags;
    for (parser.tags(&tags); tags.isValid(); tags.next()) {
        int       tagId   = 0;
        const int idRc    = parseId(&tagId, tags.tagId());
        if (idRc) {
            return idRc;
        }
        // Only the low 8 bits of the tag id are kept: 257 is stored as 1, and so would clash with
        // a tag #1 in the same string.
        const int addRc = sqep::ProtocolUtil::addTag(
            result->data(), tags.data(), tags.dataSize(), tagId & 0xFF);
        if (addRc) {
            return addRc;
        }
    }
    return 0;
}

void TopicUtil::toString(std::string *result, const sqep::TopicBuffer &topic)
{
    int major = 1;
    int minor = 0;
    topicUtilVersion(topic, &major, &minor);
    result->assign("//kvo/mbus/#");
    *result += std::to_string(topic.topicId());
    *result += ':';
    *result += std::to_string(major);
    *result += '.';
    *result += std::to_string(minor);
    static const char k_HEX[] = "0123456789abcdef";
    const int         n       = sqep::ProtocolUtil::numTags(topic.data());
    for (int i = 0; i < n; ++i) {
        *result += 0 == i ? "?#" : "&#";
        *result += std::to_string(sqep::ProtocolUtil::tagId(topic.data(), i));
        *result += '=';
        const char *data   = sqep::ProtocolUtil::tagData(topic.data(), i);
        const int   length = sqep::ProtocolUtil::tagLength(topic.data(), i);
        for (int b = 0; b < length; ++b) {
            // Unsigned, because a negative char would shift to a negative index into k_HEX. The
            // high half comes first: byte 10 gives "%0a".
            const std::uint8_t byte = std::uint8_t(data[b]);
            *result += '%';
            *result += k_HEX[byte >> 4];
            *result += k_HEX[byte & 0xF];
        }
    }
}

std::ostream &TopicUtil::print(std::ostream            &stream,
                               const sqep::TopicBuffer &topic)
{
    if (!topic.isValid()) {
        return stream << "Topic (INVALID)";
    }
    int major = 1;
    int minor = 0;
    topicUtilVersion(topic, &major, &minor);
    // The id is shown signed here, so 4294967293 prints as -3, while toString writes the unsigned
    // number.
    stream << "Topic " << std::int32_t(topic.topicId()) << ':' << major << '.'
           << minor;
    const int n = topic.numTags();
    if (0 == n) {
        return stream << ", no tags";
    }
    stream << ", tags:";
    for (int i = 0; i < n; ++i) {
        const char *data   = sqep::ProtocolUtil::tagData(topic.data(), i);
        const int   length = sqep::ProtocolUtil::tagLength(topic.data(), i);
        stream << " [id: " << sqep::ProtocolUtil::tagId(topic.data(), i)
               << ", length: " << length << ", data: ";
        kemb::PrintUtil::printHex(stream, data, data + length);
        stream << ']';
    }
    return stream;
}

std::ostream &TopicUtil::printDetailed(std::ostream            &stream,
                                       const sqep::TopicBuffer &topic)
{
    int major = 1;
    int minor = 0;
    topicUtilVersion(topic, &major, &minor);
    stream << "Topic " << std::int32_t(topic.topicId()) << ':' << major << '.'
           << minor;
    const int n = sqep::ProtocolUtil::numTags(topic.data());
    // An invalid topic gets the ", tags: " label and nothing after it; a valid one without tags
    // gets no label. Version and tag count are read before validity is tested, so even an invalid
    // buffer must hold a readable header.
    if (!topic.isValid() || n > 0) {
        stream << ", tags: ";
    }
    if (!topic.isValid()) {
        return stream;
    }
    for (int i = 0; i < n; ++i) {
        const char *data   = sqep::ProtocolUtil::tagData(topic.data(), i);
        const int   length = sqep::ProtocolUtil::tagLength(topic.data(), i);
        if (i) {
            stream << ", ";
        }
        stream << "[Tag ID: " << sqep::ProtocolUtil::tagId(topic.data(), i);
        // A single byte is shown unsigned, FF as 255, and the cast to int prints a number instead
        // of a character. Sizes 2, 4 and 8 are shown signed; other sizes have no integer form.
        switch (length) {
          case 1:
            stream << "; Size: 1 byte; As Integer: " << int(std::uint8_t(*data));
            break;
          case 2:
          case 4:
          case 8:
            stream << "; Size: " << length
                   << "; As Integer: " << topicUtilSigned(data, length);
            break;
          default:
            stream << "; Size: " << length;
        }
        stream << "; Raw: ";
        kemb::PrintUtil::printEscapedBytes(stream, data, std::size_t(length));
        stream << ']';
    }
    return stream;
}

}  // namespace sqeat
