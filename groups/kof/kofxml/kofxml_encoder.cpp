/*
 * Writes one object as an XML document: an optional declaration, the root tag with its namespace
 * attributes, then the content through the caller's callback. The stream buffer form of encode
 * sets up a MarkupWriter from the options and passes it to the writer form, which clears the log,
 * writes the document and finally copies the log to one of the caller's streams. The byte
 * functions write a block of bytes as one element, a list or repeated elements, and report to the
 * same log through logFailure.
 */
#include <kofxml_encoder.h>

#include <kofxml_encoderoptions.h>
#include <kofxml_markupwriter.h>
#include <kofxml_namespaceregistry.h>
#include <kofxml_typesformatutil.h>

#include <kofber_memberinfo.h>

#include <kyrma_defaultallocator.h>

#include <ostream>
#include <string>

namespace kofxml {
namespace {

// One shared object, built on first use and kept until the program ends, so encoders can hold its
// address.
const EncoderOptions &defaultOptions()
{
    static const EncoderOptions s_options;
    return s_options;
}

// A byte as a decimal character value.
void printByte(std::ostream &stream, char byte)
{
    // The cast through signed char gives the same text whether plain char is signed or not: byte
    // 0xFF prints as -1. Without int the stream would write the character itself.
    stream << int(static_cast<signed char>(byte));
}

}  // namespace

Encoder::Encoder(const EncoderOptions *options,
                 kyrma::Allocator     *basicAllocator)
: Encoder(options, nullptr, nullptr, basicAllocator)
{}

// The options and both streams are held by pointer, so they must outlive the encoder. A null
// stream means that nothing is copied to it.
Encoder::Encoder(const EncoderOptions *options,
                 std::ostream         *errorStream,
                 std::ostream         *warningStream,
                 kyrma::Allocator     *basicAllocator)
: d_options_p(options ? options : &defaultOptions())
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_errorStream_p(errorStream)
, d_warningStream_p(warningStream)
{}

Encoder::~Encoder() = default;

// Appends one line such as "Failed to encode: tag=x formattingMode=0". A negative index means that
// no element number applies and is left out. Severity is only ever raised here; level 2 selects
// the error stream in encode.
void Encoder::logFailure(std::string_view message,
                         std::string_view tag,
                         int              formattingMode,
                         int              index)
{
    if (d_severity < 2) {
        d_severity = 2;
    }
    if (!d_messages) {
        d_messages.emplace(d_allocator_p);
    }
    *d_messages << message << ':';
    if (index >= 0) {
        *d_messages << " index=" << index;
    }
    *d_messages << " tag=" << tag << " formattingMode=" << formattingMode
                << '\n';
}

// Empty until something has been logged. The next encode discards the log, so copy the text to
// keep it longer.
std::string_view Encoder::loggedMessages() const
{
    return d_messages ? d_messages->str() : std::string_view();
}

int Encoder::encode(std::streambuf      *streamBuffer,
                    std::string_view     typeName,
                    const ContentWriter &writeContent)
{
    const EncoderOptions &options = *d_options_p;
    const bool pretty = options.encodingStyle() == EncodingStyle::e_PRETTY;
    // Compact style ignores the layout options and passes zero indentation and a wrap column of
    // -1.
    MarkupWriter writer(streamBuffer,
                        pretty ? options.initialIndentLevel() : 0,
                        pretty ? options.spacesPerLevel() : 0,
                        pretty ? options.wrapColumn() : -1);
    const int rc = encode(&writer, typeName, writeContent);
    streamBuffer->pubsync();
    return rc;
}

int Encoder::encode(MarkupWriter        *writerPtr,
                    std::string_view     typeName,
                    const ContentWriter &writeContent)
{
    // Cleared for each document, so an earlier failure is not reported again.
    d_severity = 0;
    d_messages.reset();
    const EncoderOptions &options = *d_options_p;
    MarkupWriter         &writer  = *writerPtr;
    if (options.outputXMLHeader()) {
        writer.writeDeclaration("UTF-8");
    }
    // The tag from the options wins over the type name, and "anyType" is the last resort.
    const std::string root = !options.tag().empty() ? options.tag()
                             : !typeName.empty()    ? std::string(typeName)
                                                    : std::string("anyType");
    writer.startTag(root);
    if (!options.objectNamespace().empty()) {
        writer.addAttribute("xmlns", options.objectNamespace());
        if (options.outputXSIAlias()) {
            writer.addAttribute("xmlns:xsi", NamespaceRegistry::k_XSI_URI);
            // Reached only when both a namespace and the xsi alias are written, because the
            // attribute needs the prefix and its value pairs the namespace with the location.
            if (!options.schemaLocation().empty()) {
                writer.addAttribute("xsi:schemaLocation",
                                    options.objectNamespace() + " " +
                                        options.schemaLocation());
            }
        }
    }
    else if (options.outputXSIAlias()) {
        writer.addAttribute("xmlns:xsi", NamespaceRegistry::k_XSI_URI);
    }
    int rc = 0;
    if (0 != writeContent(&writer, options.formattingMode())) {
        logFailure("Failed to encode", root, options.formattingMode(), -1);
        // The document is left unfinished, and says so through its stream.
        if (writer.tagState() == MarkupWriter::e_IN_START_TAG) {
            // Closes the open start tag before failbit is set, since a stream in that state takes
            // no more formatted output.
            writer.beginContent();
        }
        writer.stream().setstate(std::ios_base::failbit);
        rc = -1;
    }
    else {
        writer.endTag(root);
    }
    if (d_severity != 0) {
        // The whole log goes to a single stream, chosen by the highest severity.
        std::ostream *target = d_severity >= 2 ? d_errorStream_p
                                               : d_warningStream_p;
        if (target) {
            *target << loggedMessages();
        }
    }
    return rc;
}

int Encoder::encodeBytes(MarkupWriter    *writer,
                         const char      *data,
                         std::size_t      numBytes,
                         std::string_view tag,
                         int              formattingMode)
{
    // The list flag is tested first and outweighs the type bits: a list combined with hexadecimal
    // still gives decimal numbers.
    if (formattingMode & kofber::FormattingMode::e_LIST) {
        return encodeByteList(writer, data, numBytes, tag);
    }
    const int low = formattingMode & kofber::FormattingMode::e_TYPE_MASK;
    if (low != kofber::FormattingMode::e_HEX &&
        low != kofber::FormattingMode::e_BASE64 &&
        low != kofber::FormattingMode::e_TEXT) {
        // Modes other than hexadecimal, Base64 and text give one element per byte: "AB" in mode 0
        // becomes two elements, holding 65 and 66.
        return encodeByteArray(writer, data, numBytes, tag, formattingMode);
    }
    writer->startTag(tag);
    writer->beginContent();
    std::ostream &stream = writer->stream();
    switch (low) {
      case kofber::FormattingMode::e_HEX:
        TypesFormatUtil::printHex(stream, data, numBytes);
        break;
      case kofber::FormattingMode::e_BASE64:
        TypesFormatUtil::printBase64(stream, data, numBytes);
        break;
      default:
        TypesFormatUtil::printEscaped(stream, data, numBytes, d_options_p);
        break;
    }
    writer->endTag(tag);
    // Tested after the end tag, so a failed write of the content or of the tag is caught here.
    if (!stream) {
        logFailure("Failed to encode", tag, formattingMode, -1);
        return -1;
    }
    return 0;
}

// Writes "AB" as one element holding "65 66". With no bytes the element is still written, without
// text.
int Encoder::encodeByteList(MarkupWriter    *writer,
                            const char      *data,
                            std::size_t      numBytes,
                            std::string_view tag)
{
    writer->startTag(tag);
    writer->beginContent();
    std::ostream &stream = writer->stream();
    for (std::size_t i = 0; i < numBytes; ++i) {
        if (i) {
            stream.put(' ');
        }
        printByte(stream, data[i]);
    }
    writer->endTag(tag);
    if (!stream) {
        logFailure("Error while encoding list for", tag, 0, -1);
        return -1;
    }
    return 0;
}

// With no bytes nothing is written at all, unlike the list form. The first failed write ends the
// loop, and its zero-based position goes into the log.
int Encoder::encodeByteArray(MarkupWriter    *writer,
                             const char      *data,
                             std::size_t      numBytes,
                             std::string_view tag,
                             int              formattingMode)
{
    for (std::size_t i = 0; i < numBytes; ++i) {
        writer->startTag(tag);
        writer->beginContent();
        printByte(writer->stream(), data[i]);
        writer->endTag(tag);
        if (!writer->isGood()) {
            logFailure("Error while encoding array element", tag,
                       formattingMode, int(i));
            return -1;
        }
    }
    return 0;
}

}  // namespace kofxml
