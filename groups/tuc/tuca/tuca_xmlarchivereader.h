#ifndef INCLUDED_TUCA_XMLARCHIVEREADER
#define INCLUDED_TUCA_XMLARCHIVEREADER

// The reader of archive text in XML, given in place of a file name: a
// sequence of XML documents, one archive item each, every one followed by
// the separator "<!---->" (an empty comment; the last may lack it).  Each
// `read` copies the text up to and including the next separator (or to
// the end) into memory and decodes that segment with a fresh XML decoder
// (kofxml_decoder.h): element names are the item's selection and field
// names, a choice holds one child, a repeated child of an array field is
// one more entry, unknown elements are skipped, nesting is limited to 32.
//
// The separator scan looks at every character once more after a partial
// match breaks, so "<!--<!---->" ends at its last seven characters.  A
// separator inside a CDATA section still ends the segment (that segment and
// the next then fail to decode).
//
// A segment that does not decode returns position 0, leaves the last
// position unchanged and is logged with the decoder's message; the item
// holds what was decoded before the problem.
//
// Thread safety: one thread at a time (the data layer's reader thread).
//
//   kyrma::ManagedPtr<tucp::ArchiveReader> reader =
//       tuca::XmlArchiveReader::make("<i><functionReturn>...", allocator);

#include <tuca_streamarchivereader.h>

#include <cstdint>
#include <string_view>

namespace tuca {

class XmlArchiveReader : public StreamArchiveReader {
  public:
    // What ends each item's text.
    static constexpr std::string_view k_SEPARATOR = "<!---->";

    // The deepest nesting of elements decoded.
    static constexpr int k_MAX_DEPTH = 32;

    // A reader of the text in `buffer`, which stands at its start and which
    // it owns; allocator null: the default.
    explicit XmlArchiveReader(StreamBufPtr      buffer,
                              kyrma::Allocator *allocator = nullptr);
    ~XmlArchiveReader() override;

    // Decodes the next item into `*item`; the position after its
    // separator (or the end of the text), or 0.
    std::int64_t read(nyqt::ArchiveItem *item) override;

    // The factory's maker: a reader of its own copy of `text`.
    static kyrma::ManagedPtr<tucp::ArchiveReader> make(
                                               std::string_view  text,
                                               kyrma::Allocator *allocator);
};

}  // namespace tuca

#endif
