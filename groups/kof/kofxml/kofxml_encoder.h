#ifndef INCLUDED_KOFXML_ENCODER
#define INCLUDED_KOFXML_ENCODER

// The XML encoder's frame: it writes a value as an XML document into a
// stream buffer, formatted by the XML encoder options, through a
// `kofxml::MarkupWriter`: the declaration, the root element with its
// namespace attributes, the content (written by the value's own content
// writer, which the codec instances of each message type supply), and the
// root's end tag.  It also encodes byte vectors by formatting mode and
// keeps a log of problems ("message: index=.. tag=.. formattingMode=..")
// that it copies to the caller's error or warning stream.
//
// Requires: the options and the caller's streams outlive the encoder; one
// thread at a time.
//
//   kofxml::Encoder encoder(&options);
//   int rc = encoder.encode(&buffer, "Record",
//                           [&](kofxml::MarkupWriter *w, int mode) {
//                               return writeMembers(w, value, mode); });

#include <mefs_memoutstream.h>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kofxml {

class EncoderOptions;
class MarkupWriter;

class Encoder {
  public:
    // The diagnostic stream: a memory stream over the encoder's allocator.
    using MemOutStream = mefs::MemOutStream;

    // Writes the root value's content (attributes, then content or child
    // elements) with the root's formatting mode; 0 or -1.
    using ContentWriter = std::function<int(MarkupWriter *writer,
                                            int           formattingMode)>;

    // An encoder with `options` (null: the defaults); problems of an
    // encode are copied to `errorStream` (severity 2) or `warningStream`
    // (severity 1) when given.
    explicit Encoder(const EncoderOptions *options,
                     kyrma::Allocator     *basicAllocator = nullptr);
    Encoder(const EncoderOptions *options,
            std::ostream         *errorStream,
            std::ostream         *warningStream,
            kyrma::Allocator     *basicAllocator = nullptr);
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    ~Encoder();

    // Writes the document: the declaration (with `OutputXMLHeader`), the
    // root element named `Tag`, else `typeName`, else "anyType", its
    // namespace attributes, the content through `writeContent`, and the
    // end tag; then synchronises the stream buffer.  0, or -1 when the
    // content writer failed ("Failed to encode" is logged).
    int encode(std::streambuf      *streamBuffer,
               std::string_view     typeName,
               const ContentWriter &writeContent);

    // A byte vector as element(s) named `tag`, by `formattingMode`: the
    // list bit writes one element holding the bytes as a list of decimal
    // values; low bits 2, 3 or 4 one element of hexadecimal, base64 or
    // text; the others one element per byte, each a decimal value.  0, or
    // -1 with the problem logged.
    int encodeBytes(MarkupWriter    *writer,
                    const char      *data,
                    std::size_t      numBytes,
                    std::string_view tag,
                    int              formattingMode);

    // Raises the severity to at least 2 and logs one line: the message,
    // ':', " index=" and the index when it is not negative, " tag=" and the
    // tag, " formattingMode=" and the mode.
    void logFailure(std::string_view message,
                    std::string_view tag,
                    int              formattingMode,
                    int              index);

    // The problems logged by the current (or last) encode.
    std::string_view loggedMessages() const;

    // 0 none, 1 warning, 2 error: the highest of the current encode.
    int severity() const { return d_severity; }

    const EncoderOptions *options() const { return d_options_p; }

  private:
    int encodeByteList(MarkupWriter *, const char *, std::size_t,
                       std::string_view);
    int encodeByteArray(MarkupWriter *, const char *, std::size_t,
                        std::string_view, int);

    const EncoderOptions       *d_options_p;
    kyrma::Allocator           *d_allocator_p;
    std::optional<MemOutStream> d_messages;
    int                         d_severity        = 0;
    std::ostream               *d_errorStream_p   = nullptr;
    std::ostream               *d_warningStream_p = nullptr;
};

}  // namespace kofxml

#endif
