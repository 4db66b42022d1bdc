/*
 * Converts between wire messages held in blobs and hudt::Message objects, whose options and
 * payload are lists of a type name and a data blob. Reading goes from the header check through one
 * iterator per area, options first, and appends an element for each one found. Writing runs the
 * other way: the elements are encoded into one blob per area, and wybp::MessageUtil joins these
 * with the header fields. Names with a numeric code travel as that code, the others as text.
 * Nothing is kept between calls, and failures come back as non-zero codes.
 */
#include <wybhud_messageconversionutil.h>

#include <hudt_message.h>

#include <wybp_contenttypeutil.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>
#include <wybp_payloaditerator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <moxu_blobposition.h>

#include <climits>
#include <string_view>
#include <vector>

namespace wybhud {
namespace {

// The element's content as a blob sharing `message`'s buffers.
kuwb::Blob contentOf(const kuwb::Blob &message, moxu::BlobPosition position, int length)
{
    // An element without content yields an empty blob. Otherwise the position is first turned into
    // a byte offset from the start of the message, because the append takes its range that way.
    kuwb::Blob data;
    int        offset = 0;
    moxu::BlobPositionUtil::offset(&offset, message, position);
    if (length > 0) {
        kuwb::BlobUtil::append(&data, message, offset, length);
    }
    return data;
}

// Reads the content-type string of the iterator's current element, growing
// the buffer to the size the reader asks for: 0, or the reader's failure.
template <class ITERATOR>
int readContentType(std::string *name, ITERATOR *iterator)
{
    char             small[128];
    std::string_view view;
    int              rc = iterator->contentType(&view, small, sizeof small);
    if (rc > 0) {
        // A positive result is the size needed, so a name longer than 128 bytes costs a second
        // call. The view may point into this buffer, so the name is copied out before the buffer
        // goes out of scope.
        std::vector<char> large(static_cast<std::size_t>(rc));
        rc = iterator->contentType(&view, large.data(), rc);
        if (rc == 0) {
            name->assign(view);
        }
        return rc;
    }
    if (rc == 0) {
        name->assign(view);
    }
    return rc;
}

// Converts the elements of one area; `errorStep` composes a name failure.
template <class ITERATOR, class LOOKUP>
int convertArea(hudt::Message::Elements *out,
                ITERATOR                *iterator,
                const kuwb::Blob        &message,
                LOOKUP                   nameForCode,
                int                      errorStep)
{
    std::string name;
    while (iterator->hasCurrent()) {
        const int typeByte = iterator->typeByte();
        // From 128 up the element spells out its type name; below that the byte is a code to look
        // up. A code without a row does not fail the conversion but gives the name "unknown".
        if (typeByte >= 128) {
            const int rc = readContentType(&name, iterator);
            if (rc != 0) {
                // The last digit tells the area and the rest the reader's code: -1 becomes -12 for
                // options (step 2) and -14 for payload (step 4).
                return rc * 10 - errorStep;
            }
        }
        else {
            const wybp::ContentTypeUtil::Row *row = nameForCode(typeByte);
            name.assign(row ? row->name : "unknown");
        }
        out->emplace_back(name,
                          contentOf(message, iterator->contentPosition(),
                                    iterator->contentLength()));
        // The element is already stored when its size is checked. Zero words would keep the loop
        // on the same element for ever, and more than INT_MAX / 4 would overflow the byte count.
        // Either way the area ends here with success, keeping what was read.
        const long long words = static_cast<long long>(iterator->words());
        if (words == 0 || words > INT_MAX / 4
            || !iterator->advance(static_cast<int>(words * 4))) {
            break;
        }
    }
    return 0;
}

}  // namespace

// When the header check fails, `result` is left untouched.
int MessageConversionUtil::toMessage(hudt::Message *result, const kuwb::Blob &message)
{
    wybp::MessageHeader header;
    if (wybp::MessageUtil::checkHeader(&header, message) != 0) {
        return -1;   // what the options iterator reports for it
    }
    return toMessage(result, header, message);
}

// Appends to `result` without clearing it, and a failure leaves the elements converted so far in
// place. Returns -1 or -3 when the options or payload iterator cannot start, and a code composed
// by `convertArea` when a type name cannot be read.
int MessageConversionUtil::toMessage(hudt::Message             *result,
                                     const wybp::MessageHeader &header,
                                     const kuwb::Blob          &message)
{
    if (header.optionWords == 0 && header.payloadWords == 0) {
        return 0;   // no element: both iterators would stop at once
    }
    wybp::OptionsIterator options;
    if (options.init(message, header) != 0) {
        return -1;
    }
    int rc = convertArea(&result->options(), &options, message,
                         &wybp::ContentTypeUtil::nameForOptionType, 2);
    if (rc != 0) {
        return rc;
    }
    wybp::PayloadIterator payloads;
    if (payloads.init(message, header) != 0) {
        return -3;
    }
    return convertArea(&result->payload(), &payloads, message,
                       &wybp::ContentTypeUtil::nameForPayloadType, 4);
}

// A failing element does not stop the loops: later ones are still appended, and the first failure
// is returned. On a non-zero result the blobs may therefore hold an incomplete set of elements.
int MessageConversionUtil::toBlobs(kuwb::Blob          *options,
                                   kuwb::Blob          *payloads,
                                   const hudt::Message &message)
{
    int result = 0;
    for (const hudt::MessageElement &element : message.options()) {
        const wybp::ContentTypeUtil::Row *row = wybp::ContentTypeUtil::findName(element.type());
        int                               rc  = 0;
        if (row && row->optionCode != -1) {
            const int length = element.data().length();
            // Four header bytes, the data and one to four bytes of padding, in whole words. Length
            // 5 gives 13 / 4 = 3 words with 3 bytes of padding; length 4 also gives 3 words, with
            // 4 of padding.
            const int words  = (length + 8) / 4;
            if (words > wybp::MessageUtil::k_MAX_OPTION_WORDS) {
                rc = wybp::MessageUtil::k_OPTIONS_TOO_LARGE;
            }
            else {
                // The size in words goes first, high byte before low byte, and counts these four
                // header bytes too.
                const char header[4] = {static_cast<char>(words >> 8),
                                        static_cast<char>(words & 0xff), 1,
                                        static_cast<char>(row->optionCode)};
                kuwb::BlobUtil::appendBytes(options, header, 4);
                kuwb::BlobUtil::append(options, element.data());
                const int  padding = 4 * words - length - 4;
                // Every padding byte holds the padding's length. As that is never zero, the last
                // byte of an option tells how many to strip.
                const char pad[4]  = {static_cast<char>(padding), static_cast<char>(padding),
                                      static_cast<char>(padding), static_cast<char>(padding)};
                kuwb::BlobUtil::appendBytes(options, pad, padding);
            }
        }
        else {
            // Also taken by a name that has a row but no option code, for instance one known only
            // as a payload type.
            rc = wybp::MessageUtil::appendTypedOption(options, element.type(), element.data());
        }
        if (rc != 0 && result == 0) {
            result = rc;
        }
    }
    for (const hudt::MessageElement &element : message.payload()) {
        const wybp::ContentTypeUtil::Row *row = wybp::ContentTypeUtil::findName(element.type());
        const int rc = row && row->payloadCode != -1
                           ? wybp::MessageUtil::appendPayload(
                                 payloads, static_cast<std::uint8_t>(row->payloadCode),
                                 element.data())
                           : wybp::MessageUtil::appendTypedPayload(payloads, element.type(),
                                                                   element.data());
        if (rc != 0 && result == 0) {
            result = rc;
        }
    }
    return result;
}

int MessageConversionUtil::buildMessage(kuwb::Blob              *out,
                                        std::uint8_t             opcode,
                                        std::uint32_t            sessionId,
                                        std::uint32_t            requestId,
                                        std::string_view         url,
                                        std::uint8_t             status,
                                        std::uint16_t            flags,
                                        const hudt::Message     &message,
                                        kuwb::BlobBufferFactory *factory,
                                        kyrma::Allocator        *allocator)
{
    if (message.options().empty() && message.payload().empty()) {
        // Two empty areas, as `toBlobs` would leave them, without making two
        // blobs and letting them go again for every answer.
        const kuwb::Blob none;
        return wybp::MessageUtil::buildMessage(out, opcode, sessionId, requestId, url, status,
                                               flags, none, none);
    }
    kuwb::Blob options(factory, allocator), payloads(factory, allocator);
    const int  rc = toBlobs(&options, &payloads, message);
    // `out` has not been touched yet, so a failed conversion adds nothing to it.
    if (rc != 0) {
        return rc;
    }
    return wybp::MessageUtil::buildMessage(out, opcode, sessionId, requestId, url, status, flags,
                                           options, payloads);
}

}  // namespace wybhud
