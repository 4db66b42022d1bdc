#ifndef INCLUDED_KOFXML_DECODER
#define INCLUDED_KOFXML_DECODER

// The XML decoder: turns a document read through a `kofxml::Reader` into
// a value by handing each element to a decoding context
// (`kofxml::Decoder_ElementContext`) chosen for the element's target
// type.  The decoder owns the element loop (`parseElement`), the depth
// limit (the options' `MaxDepth`, clamped to the codec layer's ceiling
// `kofber::CodecLimits`), the counting of problems and a diagnostic text
// ("source:line.column: Severity: message" lines).  The generic contexts
// of this component decode strings and byte vectors (text, hexadecimal,
// base64, lists), nullable members and unknown elements; the typed
// contexts of records, choices and simple values follow the same
// interface.
//
// Requires: the options, the reader and the error record outlive the
// decoder; one thread at a time.
//
//   kofxml::Decoder decoder(&options, &reader, &error);
//   if (0 == decoder.decodeStream(&input)) { rc = decoder.parseElement(&root); }
//   std::cerr << decoder.loggedMessages();

#include <kemb_base64parser.h>
#include <kofxml_hexparser.h>
#include <kofxml_readererror.h>
#include <kofxml_typesparserutil.h>

#include <kemsb_memoutstream.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kofxml {

class Decoder;
class DecoderOptions;
class Reader;

// What a context receives of its element.  Every operation returns 0 on
// success and non-zero on failure (the decoder then logs the problem).
class Decoder_ElementContext {
  public:
    virtual ~Decoder_ElementContext();

    // The element begins (after the depth check).
    virtual int onStart(Decoder *decoder) = 0;

    // The element's end tag was read (also called after a failure inside
    // the element).
    virtual int onEnd(Decoder *decoder) = 0;

    // One text, CDATA or white-space node of the element's own content.
    virtual int onCharacters(const char *text,
                             std::size_t length,
                             Decoder    *decoder) = 0;

    // One attribute (namespace declarations excluded; prefix dropped).
    virtual int onAttribute(const char *localName,
                            const char *value,
                            std::size_t valueLength,
                            Decoder    *decoder) = 0;

    // A child element starts; the context must consume it whole, normally
    // through `decoder->parseElement` with a context for the child.
    virtual int onChild(const char *localName, Decoder *decoder) = 0;
};

class Decoder {
  public:
    // The diagnostic stream: a memory stream over the decoder's allocator.
    using MemOutStream = kemsb::MemOutStream;

    // The source name problems carry after `decodeStream`.
    static constexpr const char *k_STREAM_SOURCE = "STREAM.xml";

    // A decoder of `reader` with `options`; `errorRecord` (may be null)
    // receives the most severe problem of each decode.
    Decoder(const DecoderOptions *options,
            Reader               *reader,
            ReaderError          *errorRecord    = nullptr,
            kyrma::Allocator     *basicAllocator = nullptr);
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Closes the reader.
    ~Decoder();

    // Resets the decoder, opens the reader on `streamBuffer` (URL
    // "STREAM.xml") and moves to the root element: 0, or -1 with the
    // problem logged.  The caller then decodes the root with its context
    // through `parseElement`.
    int decodeStream(std::streambuf *streamBuffer);

    // Reads until the current node is an element: 0, or -1 ("Fatal error
    // while looking for root-level element.").
    int findRoot();

    // Decodes the reader's current element into `context`: 0, or -1 after
    // a problem (logged).  A self-closing element without attributes
    // returns 0 without calling the context.
    int parseElement(Decoder_ElementContext *context);

    // Logs `message` with `severity` at the reader's position.
    void logProblem(int severity, std::string_view message);

    // Counts and prints `record` (nothing for severity 0), keeps it in the
    // caller's error record when more severe; -1 once a problem of
    // severity 2 or more has been seen, else 0.
    int report(const ReaderError &record);

    // Back to the start of a decode: empty diagnostics, counters 0, the
    // remaining depth the (clamped) `MaxDepth`, the caller's error record
    // reset, the reader closed.
    void reset();

    // The diagnostic text (empty when nothing was logged).
    std::string_view loggedMessages() const;

    int  errorCount() const { return d_numErrors; }
    int  warningCount() const { return d_numWarnings; }
    int  unknownElementCount() const { return d_numUnknownElements; }
    void incrementUnknownElementCount() { ++d_numUnknownElements; }
    bool isFatal() const { return d_fatal; }

    // Nesting levels still allowed below the current element.
    int remainingDepth() const { return d_remainingDepth; }

    const DecoderOptions *options() const { return d_options_p; }
    Reader               *reader() const { return d_reader_p; }
    kyrma::Allocator     *allocator() const { return d_allocator_p; }

    // The formatting mode for simple values that have none of their own.
    int defaultFormattingMode() const;

  private:
    const DecoderOptions       *d_options_p;
    Reader                     *d_reader_p;
    ReaderError                *d_errorRecord_p;
    kyrma::Allocator           *d_allocator_p;
    std::optional<MemOutStream> d_messages;
    std::string                 d_source;
    int                         d_numErrors          = 0;
    int                         d_numWarnings        = 0;
    int                         d_numUnknownElements = 0;
    bool                        d_fatal              = false;
    int                         d_remainingDepth     = 1;
};

// An element whose whole content is skipped, children and all (the depth
// limit still applies).
class Decoder_UnknownElementContext : public Decoder_ElementContext {
  public:
    int onStart(Decoder *) override { return 0; }
    int onEnd(Decoder *) override { return 0; }
    int onCharacters(const char *, std::size_t, Decoder *) override
    {
        return 0;
    }
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        return 0;
    }
    int onChild(const char *localName, Decoder *decoder) override;
};

// A nullable member: `xsi:nil="true"` alone (or nothing) leaves the target
// null; any other attribute, text or child first calls `makeValue`, which
// makes the target non-null and returns the context of its value (owned
// by the caller), starts that context and forwards to it.
class Decoder_NillableContext : public Decoder_ElementContext {
  public:
    using MakeValue = std::function<Decoder_ElementContext *()>;

    explicit Decoder_NillableContext(MakeValue makeValue);

    // True once the value context was started.
    bool hasValue() const { return d_inner_p != nullptr; }

    int onStart(Decoder *decoder) override;
    int onEnd(Decoder *decoder) override;
    int onCharacters(const char *text, std::size_t length,
                     Decoder *decoder) override;
    int onAttribute(const char *localName, const char *value,
                    std::size_t valueLength, Decoder *decoder) override;
    int onChild(const char *localName, Decoder *decoder) override;

  private:
    int startValue(Decoder *decoder);

    MakeValue               d_makeValue;
    Decoder_ElementContext *d_inner_p = nullptr;
};

// Text content appended as it is to a string or byte vector.
template <class TYPE>
class Decoder_UTF8Context : public Decoder_ElementContext {
  public:
    explicit Decoder_UTF8Context(TYPE *target) : d_target_p(target) {}

    int onStart(Decoder *) override
    {
        d_target_p->clear();
        return 0;
    }
    int onEnd(Decoder *) override { return 0; }
    int onCharacters(const char *text, std::size_t length, Decoder *) override
    {
        d_target_p->insert(d_target_p->end(), text, text + length);
        return 0;
    }
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        return 0;
    }
    int onChild(const char *localName, Decoder *decoder) override
    {
        decoder->logProblem(ReaderError::e_ERROR,
                            std::string("Attempted to create sub context "
                                        "for \"") +
                                localName + " inside UTF8 type.");
        return -1;
    }

  private:
    TYPE *d_target_p;
};

// Logs the push parsers' failures (shared by every instantiation).
struct Decoder_PushParserMessages {
    static void logPushFailure(Decoder *decoder, const char *text,
                               std::size_t length);
    static void logEndFailure(Decoder *decoder);
    static void logUnexpectedChild(Decoder *decoder, const char *localName);
};

// Text pushed through a push parser (hexadecimal, base64 or list) into
// the target.  PARSER has beginParse(TYPE *), pushCharacters and endParse.
template <class PARSER, class TYPE>
class Decoder_PushParserContext : public Decoder_ElementContext {
  public:
    template <class... ARGS>
    explicit Decoder_PushParserContext(TYPE *target, ARGS &&...parserArgs)
    : d_parser(std::forward<ARGS>(parserArgs)...), d_target_p(target)
    {}

    // The element's content replaces the target's previous content.
    int onStart(Decoder *) override
    {
        if constexpr (requires(TYPE &t) { t.clear(); }) {
            d_target_p->clear();
        }
        else {
            kofber::CodecTypeUtil::resize(d_target_p, 0);
        }
        d_parser.beginParse(d_target_p);
        return 0;
    }
    int onEnd(Decoder *decoder) override
    {
        if (0 != d_parser.endParse()) {
            Decoder_PushParserMessages::logEndFailure(decoder);
            return -1;
        }
        return 0;
    }
    int onCharacters(const char *text, std::size_t length,
                     Decoder *decoder) override
    {
        if (0 != d_parser.pushCharacters(text, text + length)) {
            Decoder_PushParserMessages::logPushFailure(decoder, text, length);
            return -1;
        }
        return 0;
    }
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        return 0;
    }
    int onChild(const char *localName, Decoder *decoder) override
    {
        Decoder_PushParserMessages::logUnexpectedChild(decoder, localName);
        return -1;
    }

  private:
    PARSER d_parser;
    TYPE  *d_target_p;
};

// The context of a string target chosen by the formatting mode: text
// (default and text modes, and the modes without a string form of their
// own), hexadecimal or base64.
template <class STRING>
class Decoder_StdStringContext : public Decoder_ElementContext {
  public:
    Decoder_StdStringContext(STRING *target, int formattingMode);

    int onStart(Decoder *d) override { return d_inner_p->onStart(d); }
    int onEnd(Decoder *d) override { return d_inner_p->onEnd(d); }
    int onCharacters(const char *t, std::size_t n, Decoder *d) override
    {
        return d_inner_p->onCharacters(t, n, d);
    }
    int onAttribute(const char *l, const char *v, std::size_t n,
                    Decoder *d) override
    {
        return d_inner_p->onAttribute(l, v, n, d);
    }
    int onChild(const char *l, Decoder *d) override
    {
        return d_inner_p->onChild(l, d);
    }

  private:
    // One of these is made, by the mode; `d_inner_p` points to it.
    std::optional<Decoder_UTF8Context<STRING>>                          d_text;
    std::optional<Decoder_PushParserContext<HexParser<STRING>, STRING>> d_hex;
    std::optional<Decoder_PushParserContext<kemb::Base64Parser<STRING>, STRING>>
                            d_base64;
    Decoder_ElementContext *d_inner_p = nullptr;
};

// The items of a byte vector's list form: one byte per token, as a
// decimal character value (-128..127).
struct Decoder_ByteItemParser {
    static int parse(char *result, const char *text, int length);
};

// The context of a byte-vector target chosen by the formatting mode: a
// list (list bit), base64 (default and base64 modes), hexadecimal or text.
// The other modes have no whole-element form: the context then fails at
// the start.
template <class VECTOR>
class Decoder_StdVectorCharContext : public Decoder_ElementContext {
  public:
    Decoder_StdVectorCharContext(VECTOR *target, int formattingMode);

    int onStart(Decoder *d) override
    {
        return d_inner_p ? d_inner_p->onStart(d) : -1;
    }
    int onEnd(Decoder *d) override
    {
        return d_inner_p ? d_inner_p->onEnd(d) : -1;
    }
    int onCharacters(const char *t, std::size_t n, Decoder *d) override
    {
        return d_inner_p ? d_inner_p->onCharacters(t, n, d) : -1;
    }
    int onAttribute(const char *l, const char *v, std::size_t n,
                    Decoder *d) override
    {
        return d_inner_p ? d_inner_p->onAttribute(l, v, n, d) : -1;
    }
    int onChild(const char *l, Decoder *d) override
    {
        return d_inner_p ? d_inner_p->onChild(l, d) : -1;
    }

  private:
    // At most one of these is made, by the mode; `d_inner_p` points to it.
    std::optional<Decoder_UTF8Context<VECTOR>>                          d_text;
    std::optional<Decoder_PushParserContext<HexParser<VECTOR>, VECTOR>> d_hex;
    std::optional<Decoder_PushParserContext<kemb::Base64Parser<VECTOR>, VECTOR>>
        d_base64;
    std::optional<
        Decoder_PushParserContext<Decoder_ListParser<VECTOR>, VECTOR>>
                            d_list;
    Decoder_ElementContext *d_inner_p = nullptr;
};

// Decoding a byte-vector member by its mode: the list bit decodes the
// whole element as a list; low bits 1, 5, 6 or 7 make the element one
// array item (a byte appended and decoded as a decimal character value, so
// repeated elements build the vector); other modes use
// `Decoder_StdVectorCharContext`.
struct Decoder_ByteVectorUtil {
    template <class VECTOR>
    static int decodeMember(Decoder *decoder, VECTOR *target,
                            int formattingMode);
};

// ---- template definitions

template <class STRING>
Decoder_StdStringContext<STRING>::Decoder_StdStringContext(STRING *target,
                                                           int formattingMode)
{
    switch (formattingMode & 7) {
      case 2:
        d_inner_p = &d_hex.emplace(target);
        break;
      case 3:
        d_inner_p = &d_base64.emplace(target);
        break;
      default:
        d_inner_p = &d_text.emplace(target);   // text
        break;
    }
}

template <class VECTOR>
Decoder_StdVectorCharContext<VECTOR>::Decoder_StdVectorCharContext(
    VECTOR *target,
    int     formattingMode)
{
    if (formattingMode & 0x100000) {
        d_inner_p = &d_list.emplace(
            target, typename Decoder_ListParser<VECTOR>::ItemParser(
                        Decoder_ByteItemParser::parse));
        return;
    }
    switch (formattingMode & 7) {
      case 0:
      case 3:
        d_inner_p = &d_base64.emplace(target);
        break;
      case 2:
        d_inner_p = &d_hex.emplace(target);
        break;
      case 4:
        d_inner_p = &d_text.emplace(target);
        break;
      default:
        break;   // no whole-element form
    }
}

// One byte appended to a vector, decoded from the element's trimmed text.
template <class VECTOR>
class Decoder_ByteItemContext : public Decoder_ElementContext {
  public:
    explicit Decoder_ByteItemContext(VECTOR *target) : d_target_p(target) {}

    int onStart(Decoder *) override
    {
        d_target_p->push_back(0);
        return 0;
    }
    int onEnd(Decoder *) override
    {
        std::size_t begin = d_text.find_first_not_of(" \t\r\n");
        std::size_t end   = d_text.find_last_not_of(" \t\r\n");
        if (begin == std::string::npos) {
            return -1;
        }
        return Decoder_ByteItemParser::parse(&d_target_p->back(),
                                             d_text.data() + begin,
                                             int(end + 1 - begin));
    }
    int onCharacters(const char *text, std::size_t length, Decoder *) override
    {
        d_text.append(text, length);
        return 0;
    }
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        return 0;
    }
    int onChild(const char *, Decoder *) override { return -1; }

  private:
    VECTOR     *d_target_p;
    std::string d_text;
};

template <class VECTOR>
int Decoder_ByteVectorUtil::decodeMember(Decoder *decoder,
                                         VECTOR  *target,
                                         int      formattingMode)
{
    const int low = formattingMode & 7;
    if (!(formattingMode & 0x100000) &&
        (low == 1 || low == 5 || low == 6 || low == 7)) {
        Decoder_ByteItemContext<VECTOR> item(target);
        return decoder->parseElement(&item);
    }
    Decoder_StdVectorCharContext<VECTOR> context(target, formattingMode);
    return decoder->parseElement(&context);
}

}  // namespace kofxml

#endif
