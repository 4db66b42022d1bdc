/*
 * Drives a pull reader over an XML document and hands what it finds to context objects.
 * `decodeStream` clears the state, opens the reader and stops at the root element. `parseElement`
 * then takes a context through start, attributes, content and end, and is entered again when a
 * context's `onChild` calls it for a sub-element. The nested calls share one reader, one depth
 * counter and the `d_fatal` flag. Problems from the reader and the contexts meet in `report`,
 * which counts them, collects their text and sets the flag that ends the content loops.
 */
#include <kofxml_decoder.h>

#include <kofxml_attributerecord.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_reader.h>
#include <kofxml_typesparserutil.h>

#include <kofber_codeclimits.h>

#include <kyrma_defaultallocator.h>

#include <cstring>

namespace kofxml {
namespace {

// Restores the remaining depth on every way out of `parseElement`.
class DepthGuard {
  public:
    // Takes one level on construction and the destructor gives it back, so siblings start with the
    // same depth however the previous one ended.
    explicit DepthGuard(int *depth) : d_depth_p(depth) { --*d_depth_p; }
    ~DepthGuard() { ++*d_depth_p; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

  private:
    int *d_depth_p;
};

// Whitespace nodes count as text, so a context is also given the blanks between sub-elements and
// must accept or ignore them.
bool isCharacterData(int kind)
{
    return kind == Reader::e_NODE_TYPE_TEXT ||
           kind == Reader::e_NODE_TYPE_CDATA ||
           kind == Reader::e_NODE_TYPE_WHITESPACE ||
           kind == Reader::e_NODE_TYPE_SIGNIFICANT_WHITESPACE;
}

}  // namespace

Decoder_ElementContext::~Decoder_ElementContext() = default;

Decoder::Decoder(const DecoderOptions *options,
                 Reader               *reader,
                 ReaderError          *errorRecord,
                 kyrma::Allocator     *basicAllocator)
: d_options_p(options)
, d_reader_p(reader)
, d_errorRecord_p(errorRecord)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

// The reader is closed but not deleted, so it has to outlive the decoder.
Decoder::~Decoder()
{
    d_reader_p->close();
}

int Decoder::defaultFormattingMode() const
{
    return d_options_p->formattingMode();
}

void Decoder::reset()
{
    // Destroys the collected text of the previous run, so a view from `loggedMessages` must not be
    // kept across this call.
    d_messages.reset();
    d_numErrors          = 0;
    d_numWarnings        = 0;
    d_numUnknownElements = 0;
    d_fatal              = false;
    // Options come from scripts: the nesting recursion must stay within
    // what the script thread's stack carries.
    d_remainingDepth = kofber::CodecLimits::clampDepth(d_options_p->maxDepth());
    if (d_errorRecord_p) {
        d_errorRecord_p->reset();
    }
    d_reader_p->close();
}

int Decoder::decodeStream(std::streambuf *streamBuffer)
{
    reset();
    // Set before the open, because `logProblem` writes the source name into the record of a failed
    // open.
    d_source = k_STREAM_SOURCE;
    if (0 != d_reader_p->openStream(streamBuffer, k_STREAM_SOURCE, nullptr)) {
        logProblem(ReaderError::e_ERROR,
                   "Unable to open reader for input stream.");
        return -1;
    }
    return findRoot();
}

int Decoder::findRoot()
{
    for (;;) {
        const int stepRc   = d_reader_p->readNext();
        // Reported before the step's result is tested, so the reader's own message is logged ahead
        // of the general one below. Nodes before the root are passed over, and running out of
        // input without an element is an error.
        const int reportRc = report(d_reader_p->lastError());
        if (stepRc != 0 || reportRc != 0) {
            d_fatal = true;
            logProblem(ReaderError::e_ERROR,
                       "Fatal error while looking for root-level element.");
            return -1;
        }
        if (d_reader_p->currentKind() == Reader::e_NODE_TYPE_ELEMENT) {
            return 0;
        }
    }
}

void Decoder::logProblem(int severity, std::string_view message)
{
    ReaderError record;
    record.set(severity, d_reader_p->lineNumber(),
               d_reader_p->columnNumber(), d_source, message);
    // `set` ignores severities of 0 or less; keep the value as given.
    record.setSeverity(severity);
    report(record);
}

// Returns -1 once an error has been seen in this run, even if `record` itself is only a warning.
// An empty record returns 0 whatever came before.
int Decoder::report(const ReaderError &record)
{
    const int severity = record.severity();
    if (severity == ReaderError::e_NONE) {
        return 0;
    }
    if (severity == ReaderError::e_WARNING) {
        ++d_numWarnings;
    }
    else if (severity == ReaderError::e_ERROR ||
             severity == ReaderError::e_FATAL_ERROR) {
        ++d_numErrors;
        d_fatal = true;
    }
    // Created by the first problem, so a run without any has no stream and `loggedMessages`
    // returns an empty view.
    if (!d_messages) {
        d_messages.emplace(d_allocator_p);
    }
    record.print(*d_messages);
    *d_messages << '\n';
    // Only a strictly higher severity replaces the caller's record. After a warning and two errors
    // it holds the first error, which is usually the cause of the second.
    if (d_errorRecord_p && d_errorRecord_p->severity() < severity) {
        *d_errorRecord_p = record;
    }
    return d_fatal ? -1 : 0;
}

std::string_view Decoder::loggedMessages() const
{
    return d_messages ? d_messages->str() : std::string_view();
}

// The reader must stand on the element's start node. After normal content it stands on the
// matching end node, so the enclosing loop's next read continues with what follows. A failed start
// or attribute does not return at once: `rc` remembers it and the remaining attributes are still
// offered.
int Decoder::parseElement(Decoder_ElementContext *context)
{
    Reader    &reader      = *d_reader_p;
    const bool selfClosing = reader.isSelfClosing();
    if (selfClosing && reader.attributeCount() == 0) {
        return 0;
    }
    DepthGuard depth(&d_remainingDepth);
    // The guard has already taken this level: with 3 remaining, two nested calls pass with 2 and 1
    // left, and the third finds 0 and fails.
    if (d_remainingDepth <= 0) {
        logProblem(ReaderError::e_ERROR, "Reached maximum depth allowed.");
        return -1;
    }
    int rc = 0;
    if (0 != context->onStart(this)) {
        logProblem(ReaderError::e_ERROR, "Unable to start element.");
        rc = -1;
    }
    const int numAttributes = reader.attributeCount();
    for (int i = 0; i < numAttributes; ++i) {
        AttributeRecord attribute;
        reader.attributeAt(&attribute, i);
        // Namespace declarations are markup and not message data, and a context would otherwise
        // receive them as ordinary attributes.
        if (attribute.flags() & AttributeRecord::e_NAMESPACE_DECLARATION) {
            continue;
        }
        const char *localName = attribute.localName();
        const char *value     = attribute.value();
        if (0 != context->onAttribute(localName, value, std::strlen(value),
                                      this)) {
            logProblem(ReaderError::e_ERROR,
                       std::string("Unable to parse attribute '") +
                           localName + "'.");
            rc = -1;
        }
    }
    // A self-closing element has no end node, so reading on would consume its siblings. `d_fatal`
    // is shared, so an error logged at one level, even for an attribute, also ends the loops of
    // the enclosing elements.
    while (!selfClosing && !d_fatal) {
        const int stepRc   = reader.readNext();
        const int reportRc = report(reader.lastError());
        if (stepRc != 0 || reportRc != 0) {
            d_fatal = true;
            logProblem(ReaderError::e_ERROR,
                       "End of stream reached before element was done.");
            rc = -1;
            break;
        }
        const int kind = reader.currentKind();
        if (kind == Reader::e_NODE_TYPE_END_ELEMENT) {
            break;
        }
        if (kind == Reader::e_NODE_TYPE_ELEMENT) {
            // Copied because `onChild` moves the reader on, while the name is still needed for the
            // message if it fails.
            const std::string name(reader.currentLocalName());
            if (0 != context->onChild(name.c_str(), this)) {
                logProblem(ReaderError::e_ERROR,
                           "Unable to decode sub-element '" + name + "'.");
                d_fatal = true;
                rc      = -1;
            }
        }
        else if (isCharacterData(kind)) {
            const char *text = reader.currentValue();
            if (0 != context->onCharacters(text, std::strlen(text), this)) {
                logProblem(ReaderError::e_ERROR,
                           std::string("Unable to add \"") + text + "\".");
                rc = -1;
            }
        }
    }
    // Runs after failures too, so a context must cope with an end that follows a failed start or
    // incomplete content.
    if (0 != context->onEnd(this)) {
        logProblem(ReaderError::e_ERROR, "Unable to end element.");
        rc = -1;
    }
    return rc;
}

// Skips an unknown subtree by parsing it with a further context of the same kind. Each level
// counts against the depth limit, so deep unknown content is refused just as known content is.
int Decoder_UnknownElementContext::onChild(const char *, Decoder *decoder)
{
    Decoder_UnknownElementContext child;
    return decoder->parseElement(&child);
}

Decoder_NillableContext::Decoder_NillableContext(MakeValue makeValue)
: d_makeValue(std::move(makeValue))
{}

// The first attribute, text or child that needs a value creates the inner context and starts it.
// Later calls find it in place, so `onStart` reaches it once per element.
int Decoder_NillableContext::startValue(Decoder *decoder)
{
    if (d_inner_p) {
        return 0;
    }
    d_inner_p = d_makeValue();
    return d_inner_p->onStart(decoder);
}

int Decoder_NillableContext::onStart(Decoder *)
{
    // Forgets the inner context of an earlier element. No value is made yet, because a nil marker
    // is an attribute and arrives only after the start.
    d_inner_p = nullptr;
    return 0;
}

int Decoder_NillableContext::onEnd(Decoder *decoder)
{
    // Without an inner context nothing asked for a value, so the end succeeds and none is made.
    return d_inner_p ? d_inner_p->onEnd(decoder) : 0;
}

int Decoder_NillableContext::onCharacters(const char *text,
                                          std::size_t length,
                                          Decoder    *decoder)
{
    if (0 != startValue(decoder)) {
        return -1;
    }
    return d_inner_p->onCharacters(text, length, decoder);
}

int Decoder_NillableContext::onAttribute(const char *localName,
                                         const char *value,
                                         std::size_t valueLength,
                                         Decoder    *decoder)
{
    // A nil marker is absorbed without starting the value. It does not block later events: text
    // after it would still create one.
    if (0 == std::strcmp(localName, "nil") &&
        std::string_view(value, valueLength) == "true") {
        return 0;
    }
    if (0 != startValue(decoder)) {
        return -1;
    }
    return d_inner_p->onAttribute(localName, value, valueLength, decoder);
}

int Decoder_NillableContext::onChild(const char *localName, Decoder *decoder)
{
    if (0 != startValue(decoder)) {
        return -1;
    }
    return d_inner_p->onChild(localName, decoder);
}

void Decoder_PushParserMessages::logPushFailure(Decoder    *decoder,
                                                const char *text,
                                                std::size_t length)
{
    // The length is passed because `text` need not end at a terminator. Logging at ERROR also sets
    // `d_fatal`, so the report stops the content loop as well.
    decoder->logProblem(ReaderError::e_ERROR,
                        "Unable to push \"" + std::string(text, length) +
                            " when parsing list or binary type\".");
}

void Decoder_PushParserMessages::logEndFailure(Decoder *decoder)
{
    decoder->logProblem(ReaderError::e_ERROR,
                        "Unable to end parsing list or binary type\".");
}

void Decoder_PushParserMessages::logUnexpectedChild(Decoder    *decoder,
                                                    const char *localName)
{
    decoder->logProblem(ReaderError::e_ERROR,
                        std::string("Unexpected sub-element \"") + localName
                            + " when parsing list or binary type\".");
}

int Decoder_ByteItemParser::parse(char *result, const char *text, int length)
{
    return TypesParserUtil::parseChar(result, text, length);
}

}  // namespace kofxml
