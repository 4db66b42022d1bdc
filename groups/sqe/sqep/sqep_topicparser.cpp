/*
 * Forwards each call to ProtocolUtil on the pointer given at construction, so nothing is cached
 * and edits made to the buffer elsewhere are seen at once.
 */
#include <sqep_topicparser.h>

#include <sqep_protocolutil.h>

#include <kyrs_assert.h>

namespace sqep {
namespace {

// Stands in for a null pointer so that a returning contract handler
// leaves the view readable.
thread_local char topicParserEmptyHeader[ProtocolUtil::k_HEADER_BUFFER_SIZE] = {
    0, 0, char(8 << 6), 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF)};

}  // namespace

TopicParser::TopicParser(char *topic)
: d_topic_p(topic)
{
    KYRS_ASSERT_OPT(topic);
    if (!topic) {
        d_topic_p = topicParserEmptyHeader;
    }
}

int TopicParser::dataLength() const
{
    return ProtocolUtil::dataLength(d_topic_p);
}

void TopicParser::setDataLength(int length)
{
    // Changes the caller's buffer, so later messageLength calls include the new length.
    ProtocolUtil::setDataLength(d_topic_p, length);
}

int TopicParser::fixedHeaderSize() const
{
    return ProtocolUtil::fixedHeaderSize(d_topic_p);
}

int TopicParser::numTags() const
{
    return ProtocolUtil::numTags(d_topic_p);
}

std::uint32_t TopicParser::topicId() const
{
    return ProtocolUtil::topicId(d_topic_p);
}

int TopicParser::headerLength() const
{
    return ProtocolUtil::headerLength(d_topic_p);
}

int TopicParser::messageLength() const
{
    return ProtocolUtil::messageLength(d_topic_p);
}

void TopicParser::version(int *major, int *minor) const
{
    ProtocolUtil::version(d_topic_p, major, minor);
}

}  // namespace sqep
