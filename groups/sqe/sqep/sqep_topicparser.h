#ifndef INCLUDED_SQEP_TOPICPARSER
#define INCLUDED_SQEP_TOPICPARSER

// A non-owning view over a data-message header held in a byte buffer (a
// pointer to its first byte, never null): reads its fields and rewrites
// its data length in place (the event formatter does so on a header it
// has already staged).  The buffer must outlive the view and hold a header
// whose bounds were checked (`ProtocolUtil::readMessageHeader` for
// received ones).
//
//   sqep::TopicParser header(staged.data());
//   header.setDataLength(header.dataLength() + 5);

#include <cstdint>

namespace sqep {

class TopicParser {
  public:
    explicit TopicParser(char *topic);

    int           dataLength() const;
    void          setDataLength(int length);
    int           fixedHeaderSize() const;
    int           numTags() const;
    std::uint32_t topicId() const;
    int           headerLength() const;
    int           messageLength() const;
    void          version(int *major, int *minor) const;

    char *data() const { return d_topic_p; }

  private:
    char *d_topic_p;
};

}  // namespace sqep

#endif
