/*
 * Holds the parts of the options walk that the header keeps out of line: binding to a message
 * whose header is still unread, kinds given by name, value loads that may need a copy, and the
 * warnings. The inline methods try the common case first and fall back to the checked ones here,
 * which leave their results in the same members. A kind or loaded value belongs to the current
 * option only, so every move or rebinding clears both flags. Nested failures append a decimal
 * digit to the inner code, so -31 followed by step 2 becomes -312.
 */
#include <wybp_optionsiterator.h>

#include <wybp_contenttypeutil.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemb_printutil.h>
#include <kivl_logstream.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>

KIVL_LOG_SET_CATEGORY("WYB.P.OPTIONSITERATOR");

namespace wybp {
namespace {

// The first 20 bytes of the message, for diagnostics.
struct Dump {
    // A reference, so a Dump is meant to live only within the log statement that creates it.
    const kuwb::Blob &message;
};

std::ostream &operator<<(std::ostream &stream, const Dump &dump)
{
    return moxu::BlobPositionUtil::printRange(stream, dump.message, 20);
}

// An element header as raw bytes.
struct HeaderHex {
    const unsigned char *bytes;
    int                  length;
};

std::ostream &operator<<(std::ostream &stream, const HeaderHex &header)
{
    kemb::PrintUtil::hexDump(stream,
                             reinterpret_cast<const char *>(header.bytes),
                             header.length);
    return stream;
}

}  // namespace

int OptionsIterator::init(const kuwb::Blob &message)
{
    d_valueLoaded = false;
    d_kindKnown   = false;
    MessageHeader header;
    if (MessageUtil::checkHeader(&header, message) != 0) {
        // Binding even without a header replaces the previous message, and no option is loaded
        // from the new one.
        bind(message);
        return -1 * 10 - 1;
    }
    return init(message, header);
}

void OptionsIterator::warnNoHeader() const
{
    KIVL_LOG_WARN << "Encountered message with bad options.  Couldn't "
                     "load option header."
                  << "  MessageHeader:\n"
                  << Dump{*d_message_p};
}

void OptionsIterator::warnShortHeader(int rc, int contentStart) const
{
    const kuwb::Blob &message = *d_message_p;
    int               offset  = 0;
    // contentStart counts from the element, so its offset in the message is added: an element at
    // byte 24 with 132 header and name bytes is logged as 156.
    moxu::BlobPositionUtil::offset(&offset, message, d_position);
    KIVL_LOG_WARN << "Encountered message with bad options.  Message is "
                     "shorter than option header."
                  << "  Ret: " << rc
                  << ", ContentStart: " << offset + contentStart
                  << ", MessageSize: " << message.length()
                  << ", MessageHeader:\n"
                  << Dump{message}
                  << ", OptionHeader:\n"
                  << HeaderHex{d_header_p, 4};
}

void OptionsIterator::warnShortElement(int rc) const
{
    const kuwb::Blob &message = *d_message_p;
    KIVL_LOG_WARN << "Encountered message with bad options.  Message is "
                     "shorter than expected."
                  << "  Ret: " << rc
                  << ", MessageSize: " << message.length()
                  << ", OptionNumWords: " << words()
                  << ", MessageHeader:\n"
                  << Dump{message}
                  << ", OptionHeader:\n"
                  << HeaderHex{d_header_p, 4};
}

int OptionsIterator::typeOfOther(int *code)
{
    const int type = typeByte();
    // The high bit marks an option typed by name; bytes such as 7, neither a kind nor typed, give
    // -4.
    if (type >= 128) {
        char             buffer[512];
        std::string_view name;
        const int rc = contentType(&name, buffer, sizeof buffer);
        if (rc != 0) {
            // A name never exceeds 127 words, so the buffer always fits.
            return rc > 0 ? -2 : rc * 10 - 2;
        }
        // A failed lookup leaves d_kindKnown false, so the next type() call looks the name up
        // again.
        if (ContentTypeUtil::optionTypeForName(&d_kind, name) != 0) {
            return -1 * 10 - 3;
        }
    }
    else {
        return -4;
    }
    d_kindKnown = true;
    *code       = d_kind;
    return 0;
}

// The result may point into the message or into the caller's buffer, so it must not outlive
// either.
int OptionsIterator::contentType(std::string_view *out,
                                 char             *buffer,
                                 int               bufferLength)
{
    return ContentTypeUtil::loadElementType(out, buffer, bufferLength, d_flat,
                                            *d_message_p, d_position,
                                            headerWords(), typeByte());
}

// Content longer than the kind's size is cut to it; shorter content is copied and keeps its real
// length. A 24-byte UserId gives n = 24 of 28, so its last field reads as zero.
void OptionsIterator::loadValueChecked()
{
    int kind = -1;
    if (type(&kind) != 0) {
        kind = -1;
    }
    int size      = 4;
    int alignment = 1;
    switch (kind) {
      case ContentTypeUtil::e_USER_ID:
        size      = 28;
        alignment = 4;
        break;
      case ContentTypeUtil::e_REQUEST_GROUP:
      case ContentTypeUtil::e_TOLM_OVERRIDES:
        break;
      case ContentTypeUtil::e_LUW:
      case ContentTypeUtil::e_TIMEOUT:
        alignment = 2;
        break;
      case ContentTypeUtil::e_CANCEL_REASON:
        // Nothing to load, so every value reads as zero rather than as the
        // bytes an earlier option left in the view.
        d_valueLength = 0;
        d_value_p     = nullptr;
        d_valueLoaded = true;
        return;
      default:
        KYRS_ASSERT_OPT(false && "Invalid option type");
        return;
    }
    const int n   = std::min(d_contentLength, size);
    d_valueLength = n;
    d_value_p     = nullptr;
    if (n == size) {
        d_value_p = d_flat.readAligned(*d_message_p, d_valueScratch,
                                       contentPosition(), n, alignment);
    }
    if (!d_value_p) {
        // The constructor leaves the scratch area unset and an earlier option may have filled it,
        // so it is cleared before a copy that may be short or empty.
        std::memset(d_valueScratch, 0, sizeof d_valueScratch);
        if (n > 0) {
            moxu::BlobPositionUtil::copyOut(d_valueScratch, *d_message_p,
                                            contentPosition(), n);
        }
        d_value_p = reinterpret_cast<const unsigned char *>(d_valueScratch);
    }
    d_valueLoaded = true;
}

std::uint32_t OptionsIterator::terminalCustomer() const
{
    // All or nothing: with 26 bytes loaded, value32(24) would mix two real bytes with two zeros.
    return d_valueLength >= 28 ? value32(24) : 0;
}

std::string_view OptionsIterator::department() const
{
    if (!d_valueLoaded || !d_value_p || d_valueLength < 24) {
        return std::string_view();
    }
    const char *p = reinterpret_cast<const char *>(d_value_p) + 20;
    // Four full characters carry no terminator, as in "WXYZ"; otherwise the zero in p[3] bounds
    // the strlen, and "AB" with two zeros gives length 2.
    if (p[3] != 0) {
        return std::string_view(p, 4);
    }
    return std::string_view(p, std::strlen(p));
}

int OptionsIterator::requestGroupIdChecked(std::string_view *out,
                                           char             *buffer,
                                           int               bufferLength)
{
    if (!d_valueLoaded) {
        loadValue();
    }
    // Both descriptor bytes count words, the offset from the start of the content, so 1 is the
    // word just after the descriptor.
    const int offset = requestGroupIdOffset();
    const int words  = requestGroupIdWords();
    moxu::BlobPosition at;
    const int rc = d_flat.checkedAdvance(*d_message_p, &at, contentPosition(),
                                         offset * 4);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    // The id must lie inside this option's content, not in the elements
    // that follow it.
    if ((offset + words) * 4 > d_contentLength) {
        return (-3 * 10 - 1) * 10 - 2;
    }
    const int result = ContentTypeUtil::loadString(out, buffer, bufferLength,
                                                   d_flat, *d_message_p, at,
                                                   words);
    // A positive result is the buffer size needed and passes through unchanged; only negative
    // codes are extended.
    return result < 0 ? result * 10 - 2 : result;
}

}  // namespace wybp
