// Topic strings from scripts and callers: the parser and its tag iterator
// on fuzzed text, then `fromString` and a round trip through `toString`
// (the string written for a header converts back to the same string).
// Nothing may crash, overread or hang.

#include <sqeat_topicutil.h>
#include <sqec_topicstringparser.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_sqe_topicstring {
namespace {

void walkTags(const sqec::TopicStringParser &parser)
{
    sqec::TopicStringParser::TagIterator it;
    int                                  pairs = 0;
    for (parser.tags(&it); it.isValid(); it.next()) {
        FUZZ_CHECK(it.dataSize() >= 0 && it.dataSize() <= 256);
        FUZZ_CHECK(it.tagId().size() <= parser.tagText().size());
        FUZZ_CHECK(++pairs <= int(parser.tagText().size()) + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const sqec::TopicStringParser parser(text);
    if (parser.isValid()) {
        walkTags(parser);
        FUZZ_CHECK(parser.majorVersion() >= 0);
        FUZZ_CHECK(parser.minorVersion() >= 0);
    }
    sqep::TopicBuffer topic;
    if (0 != sqeat::TopicUtil::fromString(&topic, text)) {
        return 0;
    }
    FUZZ_CHECK(topic.headerLength() <= sqep::TopicBuffer::k_SIZE);
    std::string written;
    sqeat::TopicUtil::toString(&written, topic);
    if (topic.topicId() > 0x7FFFFFFFu) {
        return 0;  // written unsigned: not a topic id the parser takes
    }
    sqep::TopicBuffer again;
    FUZZ_CHECK(0 == sqeat::TopicUtil::fromString(&again, written));
    std::string rewritten;
    sqeat::TopicUtil::toString(&rewritten, again);
    FUZZ_CHECK(rewritten == written);
    FUZZ_CHECK(again.numTags() == topic.numTags());
    return 0;
}

}  // namespace fuzz_sqe_topicstring
