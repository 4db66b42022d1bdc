#ifndef INCLUDED_WYBP_PAYLOADITERATOR
#define INCLUDED_WYBP_PAYLOADITERATOR

// Walks the payload area of a received routing message, element by element.
// Every element is checked against the data before it is read: a bad
// element is logged at WARN under "WYB.P.PAYLOADITERATOR" and ends the
// iteration; the message is left as it is.  Steps inside the buffer the
// walk is in (all of them for a message in one buffer; the walk moves on to
// the buffer a step lands in) are taken by offset arithmetic
// (`wybp::FlatView`), the others through `moxu::BlobPositionUtil`, with the
// same results.
//
// Requires: the message outlives the iterator and does not change.  One
// thread at a time.
//
//   wybp::PayloadIterator it;
//   if (0 == it.init(message) && it.hasCurrent()) {
//       kuwb::BlobUtil::hexDump(std::cout, message, ...);
//   }

#include <wybp_elementwalk.h>
#include <wybp_flatview.h>
#include <wybp_messageheader.h>

#include <moxu_blobposition.h>

#include <cstdint>
#include <string_view>

namespace kuwb { class Blob; }

namespace wybp {

class PayloadIterator
: public ElementWalk<PayloadIterator, PayloadHeaderLayout> {
  public:
    PayloadIterator() = default;

    // Binds to `message` and loads its first payload: 0, or c * 10 - 1 (c:
    // -1 no header, c' * 10 - 2 the payload area cannot be positioned).
    int init(const kuwb::Blob &message);

    // As init(message) for a message whose header the caller has loaded
    // (`MessageUtil::loadHeader` or `checkHeader` gave 0): the header is
    // not read again.  0, or (c' * 10 - 2) * 10 - 1 as above.
    // Inline: a reader calls it per message.
    int init(const kuwb::Blob &message, const MessageHeader &header)
    {
        bind(message);
        // The payloads are the last words of the message.
        const int prefixWords = message.length() / 4 - header.payloadWords;
        return start(prefixWords,
                     static_cast<long long>(header.payloadWords) * 4);
    }

    // Whether a current payload exists (`hasCurrent`), where it and its
    // content are (`position`, `contentPosition`, `contentLength`), and
    // `advance(bytes)` (false when no bytes remain or the move fails): the
    // walk's (wybp_elementwalk.h).

    // The message bound by `init` (null before).
    const kuwb::Blob *message() const { return d_message_p; }

    // The current payload's header fields (requires hasCurrent()).
    std::uint32_t words() const { return elementWords(); }
    int headerWords() const { return elementHeaderWords(); }
    int typeByte() const { return elementTypeByte(); }

    // Moves to the next payload; false at the end or on a bad element.
    // Inline: a reader calls it per payload.
    bool next()
    {
        if (!d_header_p) {
            return false;
        }
        return advance(static_cast<int>(words() * 4));
    }

    // The content-type string of a typed payload (empty for others), as
    // OptionsIterator::contentType.
    int contentType(std::string_view *out, char *buffer, int bufferLength);

  private:
    friend class ElementWalk<PayloadIterator, PayloadHeaderLayout>;

    // The warnings of a bad element, kept out of the loader: a loader with
    // the log statements inline pays for their set-up on every element.
    [[gnu::cold, gnu::noinline]] void warnNoHeader() const;
    [[gnu::cold, gnu::noinline]] void warnShortHeader(int rc,
                                                      int contentStart) const;
    [[gnu::cold, gnu::noinline]] void warnEnormous() const;
    [[gnu::cold, gnu::noinline]] void warnShortElement(int rc) const;
};

}  // namespace wybp

#endif
