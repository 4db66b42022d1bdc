#ifndef INCLUDED_SQEAT_TOPICUTIL
#define INCLUDED_SQEAT_TOPICUTIL

// Conversions between topic strings ("//kvo/mbus/#" topic-id
// [":" major ["." minor]] ["?" tags]) and binary topic headers
// (`sqep::TopicBuffer`), and the one-line text forms in which topics appear
// in log records.  Topic ids and tag ids are written "#" and a decimal
// number; tag values are decoded by `sqec::TopicStringParser::TagIterator`
// and written back as "%hh" escapes in lower case.
//
// Thread safety: no state; any thread on its own objects.
//
//   sqep::TopicBuffer topic;
//   sqeat::TopicUtil::fromString(&topic, "//kvo/mbus/#42:2.5?#7=%0a%ff");
//   std::string text;
//   sqeat::TopicUtil::toString(&text, topic);   // the same string

#include <iosfwd>
#include <string>
#include <string_view>

namespace sqep {
class TopicBuffer;
}

namespace sqeat {

struct TopicUtil {
    // Builds `*result` from `topicString`: 0; -1 when the string is not a
    // valid bus string or a topic or tag id has not the form "#" and a
    // 32-bit signed number (12 characters at most); otherwise the tag
    // insertion's non-zero result (-1 full, -2 duplicate id).  An
    // undecodable tag value ends the tags (the result stays 0).  On failure
    // `*result` may hold what was set before the failing step.
    static int fromString(sqep::TopicBuffer *result,
                          std::string_view   topicString);

    // Replaces `*result` with the topic string of `topic`.
    static void toString(std::string *result, const sqep::TopicBuffer &topic);

    // Reads a "#" number id of at most 12 characters in the 32-bit signed
    // range: 0 with `*value`, else non-zero (-1 for a wrong form or length).
    static int parseId(int *value, std::string_view text);

    // "Topic (INVALID)", or "Topic " id ":" major "." minor and ", no tags"
    // or ", tags:" with " [id: i, length: n, data: HEX]" per tag.
    static std::ostream &print(std::ostream            &stream,
                               const sqep::TopicBuffer &topic);

    // The detailed form of debug dumps: each tag with its size, its value
    // as an integer for sizes 1, 2, 4 and 8, and its raw bytes.
    static std::ostream &printDetailed(std::ostream            &stream,
                                       const sqep::TopicBuffer &topic);
};

}  // namespace sqeat

#endif
