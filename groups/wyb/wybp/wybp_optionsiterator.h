#ifndef INCLUDED_WYBP_OPTIONSITERATOR
#define INCLUDED_WYBP_OPTIONSITERATOR

// Walks the options area of a received routing message, element by element,
// and reads the contents of the system options (UserId, RequestGroup,
// TolmOverrides, Luw, Timeout).  Messages come from peers, so every element
// is checked against the data before it is read: a bad element is logged at
// WARN under "WYB.P.OPTIONSITERATOR" and ends the iteration; the message is
// left as it is.  An element whose word count does not cover its own header
// and content-type string is such a bad element.
//
// Element headers, values and strings are read in place when contiguous
// (and aligned, for a UserId), else copied into small scratch areas of the
// iterator.  Steps inside the buffer the walk is in (all of them for a
// message in one buffer, the usual case; the walk moves on to the buffer a
// step lands in) are taken by offset arithmetic (`wybp::FlatView`), the
// others through `moxu::BlobPositionUtil`, with the same results.
//
// Requires: the message outlives the iterator and does not change.  One
// thread at a time.
//
//   wybp::OptionsIterator it;
//   if (0 == it.init(message)) {
//       for (bool more = it.hasCurrent(); more; more = it.next()) {
//           int kind;
//           if (0 == it.type(&kind) && kind == 37) { it.loadValue(); ... }
//       }
//   }

#include <wybp_elementwalk.h>
#include <wybp_flatview.h>
#include <wybp_messageheader.h>

#include <moxu_blobposition.h>

#include <cstdint>
#include <string_view>

namespace kuwb { class Blob; }

namespace wybp {

class OptionsIterator
: public ElementWalk<OptionsIterator, OptionHeaderLayout> {
  public:
    // Inline: a reader makes one per message.
    OptionsIterator()
    : d_value_p(nullptr)
    , d_valueLength(0)
    , d_valueLoaded(false)
    , d_kind(0)
    , d_kindKnown(false)
    {
    }

    // Binds to `message` and loads its first option: 0, or c * 10 - 1 (c:
    // -1 no header, c' * 10 - 2 the options area cannot be positioned).
    int init(const kuwb::Blob &message);

    // As init(message) for a message whose header the caller has loaded
    // (`MessageUtil::loadHeader` or `checkHeader` gave 0): the header is
    // not read again.  0, or (c' * 10 - 2) * 10 - 1 as above.
    // Inline: a reader calls it per message.
    int init(const kuwb::Blob &message, const MessageHeader &header)
    {
        bind(message);
        d_valueLoaded = false;
        d_kindKnown   = false;
        // The header and URL words are what the other areas leave of the
        // length.
        const int prefixWords =
            message.length() / 4 - header.optionWords - header.payloadWords;
        return start(prefixWords, header.optionWords * 4);
    }

    // Whether a current option exists (`hasCurrent`) and where it and its
    // content are (`position`, `contentPosition`, `contentLength`): the
    // walk's (wybp_elementwalk.h).

    // The walk's step of `bytes` (false when no bytes remain or the move
    // fails); the kind and value read of the option left behind are
    // forgotten, as `next()` forgets them, so that the option stepped to
    // is read for itself.
    bool advance(int bytes)
    {
        d_valueLoaded = false;
        d_kindKnown   = false;
        return ElementWalk::advance(bytes);
    }

    // The current option's header fields (requires hasCurrent()).
    int words() const { return int(elementWords()); }
    int headerWords() const { return elementHeaderWords(); }
    int typeByte() const { return elementTypeByte(); }

    // Moves to the next option; false at the end or on a bad element.
    // Inline: a reader calls it per option.
    bool next()
    {
        d_valueLoaded = false;
        d_kindKnown   = false;
        if (!d_header_p) {
            return false;
        }
        if (words() == 0) {
            end();
            return false;
        }
        return ElementWalk::advance(words() * 4);
    }

    // 0 and the normalised kind: the type byte for 0..5 and 32..39, the
    // code of a typed option's content-type name; -13 an unknown name;
    // c * 10 - 2 the name cannot be read; -4 any other type byte.
    // Inline for a kind given by its type byte, the usual case.
    int type(int *code)
    {
        if (d_kindKnown) {
            *code = d_kind;
            return 0;
        }
        const int type = typeByte();
        if ((type >= 0 && type <= 5) || (type >= 32 && type <= 39)) {
            d_kind      = type;
            d_kindKnown = true;
            *code       = type;
            return 0;
        }
        return typeOfOther(code);
    }

    // The content-type string of a typed option (empty for others): as
    // ContentTypeUtil::loadString, position failures -11, -21, c * 10 - 1,
    // string failures c * 10 - 2.
    int contentType(std::string_view *out, char *buffer, int bufferLength);

    // Loads the value view of kinds 33 to 37 (39: nothing to load); any
    // other kind is a programming error.  Requires type() to succeed.
    // Inline for a 4-byte value of an option in the walk's buffer, the
    // usual case.
    void loadValue()
    {
        if (d_kindKnown && d_kind >= 34 && d_kind <= 37 && d_content_p
            && d_contentLength >= 4) {
            // Read where they lie at any alignment: these values are only
            // ever read byte by byte.
            d_valueLength = 4;
            d_value_p     = d_content_p;
            d_valueLoaded = true;
            return;
        }
        loadValueChecked();
    }
    bool isValueLoaded() const { return d_valueLoaded; }

    // UserId fields (contents shorter than 28 bytes read as zero-filled).
    std::uint32_t uuid() const { return value32(0); }
    std::uint32_t sn() const { return value32(4); }
    std::uint32_t customer() const { return value32(8); }
    std::uint32_t firm() const { return value32(12); }
    std::uint32_t tuid() const { return value32(16); }
    std::uint32_t terminalCustomer() const;
    std::string_view department() const;

    // Luw and Timeout: the u16 of bytes 2-3.
    std::uint16_t luw() const { return value16(2); }
    std::uint16_t timeoutSeconds() const { return value16(2); }

    // TolmOverrides: the 4 bytes as a whole.
    std::uint32_t tolmOverrides() const { return value32(0); }

    // RequestGroup descriptor: offset and size in words of the id.
    int requestGroupIdOffset() const { return value8(0); }
    int requestGroupIdWords() const { return value8(1); }

    // The request-group id: results as contentType; an id that does not lie
    // inside the option's content gives -312.
    // Inline for an option in the walk's buffer, the usual case.
    int requestGroupId(std::string_view *out, char *buffer, int bufferLength)
    {
        if (d_kindKnown && d_kind == 34 && d_content_p
            && d_contentLength >= 4) {
            // The descriptor and the id read where they lie: the value
            // loadValue() would load is these 4 bytes in place (bytes need
            // no alignment), so it is marked loaded without a copy, and
            // the descriptor is not read back from the iterator.
            const unsigned char *descriptor = d_content_p;
            d_value_p       = descriptor;
            d_valueLength   = 4;
            d_valueLoaded   = true;
            const int idAt  = descriptor[0] * 4;
            const int bytes = descriptor[1] * 4;
            // A nonempty id whose bytes all lie in the option's content,
            // and so in the view.
            if (bytes > 0 && idAt + bytes <= d_contentLength) {
                const char *id =
                    reinterpret_cast<const char *>(descriptor) + idAt;
                const int pad = static_cast<unsigned char>(id[bytes - 1]);
                if (pad <= bytes) {
                    *out = std::string_view(id, std::size_t(bytes - pad));
                    return 0;
                }
            }
        }
        return requestGroupIdChecked(out, buffer, bufferLength);
    }

  private:
    friend class ElementWalk<OptionsIterator, OptionHeaderLayout>;

    // loadValue and requestGroupId step by step, with every check.
    void loadValueChecked();
    int  requestGroupIdChecked(std::string_view *out,
                               char             *buffer,
                               int               bufferLength);

    // type() for a type byte that is not a kind itself: a typed option's
    // name looked up, or -4.
    int typeOfOther(int *code);

    // The warnings of a bad element, kept out of the loader: a loader with
    // the log statements inline pays for their set-up on every element.
    [[gnu::cold, gnu::noinline]] void warnNoHeader() const;
    [[gnu::cold, gnu::noinline]] void warnShortHeader(int rc,
                                                      int contentStart) const;
    [[gnu::cold, gnu::noinline]] void warnShortElement(int rc) const;

    // The loaded value's bytes, big-endian; inline: reading a value takes
    // a handful of them.
    std::uint32_t value32(int offset) const
    {
        return std::uint32_t(valueByte(offset)) << 24
               | std::uint32_t(valueByte(offset + 1)) << 16
               | std::uint32_t(valueByte(offset + 2)) << 8
               | std::uint32_t(valueByte(offset + 3));
    }
    std::uint16_t value16(int offset) const
    {
        return static_cast<std::uint16_t>(valueByte(offset) << 8
                                          | valueByte(offset + 1));
    }
    int value8(int offset) const { return valueByte(offset); }
    int valueByte(int index) const  // 0 past the loaded bytes
    {
        return d_valueLoaded && d_value_p && index < d_valueLength
                   ? d_value_p[index]
                   : 0;
    }

    const unsigned char *d_value_p;
    int                 d_valueLength;
    // Written before it is read (a value copied out): not cleared, as an
    // iterator is made per message.
    alignas(4) char     d_valueScratch[28];
    bool                d_valueLoaded;
    int                 d_kind;
    bool                d_kindKnown;
};

}  // namespace wybp

#endif
