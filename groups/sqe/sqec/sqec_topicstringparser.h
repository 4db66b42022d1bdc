#ifndef INCLUDED_SQEC_TOPICSTRINGPARSER
#define INCLUDED_SQEC_TOPICSTRINGPARSER

// Topic and service strings of the message bus:
//
//   "//" namespace "/" service-name "/" name [":" major ["." minor]]
//   ["?" tags]
//
// where, for the bus, the namespace is "kvo" and the service name "mbus"
// (compared without ASCII case).  The parser splits and checks a string at
// construction and logs every failure at ERROR in "SQE.C" (a malformed
// string gives its own record, then "Incorrect topic string format: ");
// it holds views into the caller's string, which must outlive it, and
// copies no text.  `TagIterator` walks the tag text
// (id["=" value {"," value}] {"&" ...}), yielding one (id, value) pair per
// value and decoding each value into its own 256-byte buffer: "%hh..."
// escaped bytes, "#n" a signed 64-bit integer stored least significant
// byte first, anything else the characters themselves.
//
// Thread safety: no shared state; one object per thread.
//
//   const std::string text = "//kvo/mbus/#5:2.1?#1=%0a,#7";
//   sqec::TopicStringParser parser(text);
//   sqec::TopicStringParser::TagIterator tags;
//   for (parser.tags(&tags); tags.isValid(); tags.next()) { ... }

#include <string_view>

namespace sqec {

class TopicStringParser {
  public:
    class TagIterator {
      public:
        static constexpr int k_MAX_DATA = 256;

        // An exhausted iterator.
        TagIterator();

        // True while a pair is current.
        bool isValid() const { return -1 != d_dataSize; }

        // Moves to the next pair and decodes its value; requires a current
        // tag.
        void next();

        // The current pair: its id text and its decoded value.
        std::string_view tagId() const;
        const char      *data() const;
        int              dataSize() const;

        // Decodes `text` into `value` (`k_MAX_DATA` bytes): 0 with
        // `*valueSize` set, non-zero when the value has no valid form
        // (escaped values log the failure).
        static int decodeValue(char            *value,
                               int             *valueSize,
                               std::string_view text);

      private:
        friend class TopicStringParser;

        void reset(std::string_view tagText);

        // Reads the pair that starts at `d_stringIterator`: a new tag when
        // `newTag`, else the next value of the current one.
        void readPair(bool newTag);

        const char *d_begin;
        const char *d_end;
        const char *d_stringIterator;  // next unread character; null: done
        const char *d_idBegin;
        const char *d_idEnd;
        const char *d_valueBegin;  // both null: the tag has no value
        const char *d_valueEnd;
        bool        d_moreValues;  // the value ended at ","
        char        d_data[k_MAX_DATA];
        int         d_dataSize;
    };

    // Parses and checks `topicString`, logging each failure.
    explicit TopicStringParser(std::string_view topicString);

    bool isValid() const { return d_isValid; }

    // The name (a topic or a service name); requires `isValid()`.
    std::string_view topic() const;

    // 1 (major) and 0 (minor) when absent; requires `isValid()`.
    int majorVersion() const;
    int minorVersion() const;

    // Positions `iterator` on the first pair of the tag text; requires
    // `isValid()`.
    void tags(TagIterator *iterator) const;

    // The parts as split (valid after a successful syntactic pass).
    std::string_view nameSpace() const { return d_nameSpace; }
    std::string_view serviceName() const { return d_serviceName; }
    std::string_view tagText() const { return d_tags; }

  private:
    bool parseSyntax();
    bool checkBus();

    std::string_view d_string;
    bool             d_syntacticValid;
    std::string_view d_nameSpace;
    std::string_view d_serviceName;
    std::string_view d_name;
    std::string_view d_major;
    std::string_view d_minor;
    std::string_view d_tags;
    bool             d_isValid;
};

}  // namespace sqec

#endif
