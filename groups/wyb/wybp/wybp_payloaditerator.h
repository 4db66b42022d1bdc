#ifndef INCLUDED_WYBP_PAYLOADITERATOR
#define INCLUDED_WYBP_PAYLOADITERATOR

// Walks the payload area of a received routing message, element by element.
// Every element is checked against the data before it is read: a bad
// element is logged at WARN under "WYB.P.PAYLOADITERATOR" and ends the
// iteration; the message is left as it is.  Steps inside the message's
// first buffer (all of them for a message in one buffer) are taken by
// offset arithmetic (`wybp::FlatView`), the others through
// `moxu::BlobPositionUtil`, with the same results.
//
// Requires: the message outlives the iterator and does not change.  One
// thread at a time.
//
//   wybp::PayloadIterator it;
//   if (0 == it.init(message) && it.hasCurrent()) {
//       kuwb::BlobUtil::hexDump(std::cout, message, ...);
//   }

#include <wybp_flatview.h>

#include <moxu_blobposition.h>

#include <cstdint>
#include <string_view>

namespace kuwb { class Blob; }

namespace wybp {

struct MessageHeader;

class PayloadIterator {
  public:
    PayloadIterator();

    // Binds to `message` and loads its first payload: 0, or c * 10 - 1 (c:
    // -1 no header, c' * 10 - 2 the payload area cannot be positioned).
    int init(const kuwb::Blob &message);

    // As init(message) for a message whose header the caller has loaded
    // (`MessageUtil::loadHeader` or `checkHeader` gave 0): the header is
    // not read again.  0, or (c' * 10 - 2) * 10 - 1 as above.
    int init(const kuwb::Blob &message, const MessageHeader &header);

    bool hasCurrent() const { return d_header_p != nullptr; }

    // The message bound by `init` (null before).
    const kuwb::Blob *message() const { return d_message_p; }

    // The current payload's header fields (requires hasCurrent()).
    std::uint32_t words() const
    {
        return std::uint32_t(d_header_p[0]) << 24
               | std::uint32_t(d_header_p[1]) << 16
               | std::uint32_t(d_header_p[2]) << 8 | d_header_p[3];
    }
    int headerWords() const { return d_header_p[5]; }
    int typeByte() const { return d_header_p[7]; }

    moxu::BlobPosition position() const { return d_position; }
    moxu::BlobPosition contentPosition() const { return d_contentPosition; }
    int contentLength() const { return d_contentLength; }

    // Moves to the next payload; false at the end or on a bad element.
    bool next();

    // Moves `bytes` further; false when no bytes remain or the move fails.
    bool advance(int bytes);

    // The content-type string of a typed payload (empty for others), as
    // OptionsIterator::contentType.
    int contentType(std::string_view *out, char *buffer, int bufferLength);

  private:
    // Loads the element at `position`, which becomes the current one (a
    // value, so that the caller's fresh position is not read back from
    // memory).
    void loadElement(moxu::BlobPosition position);

    // loadElement for an element that lies whole and well formed in the
    // first buffer (the usual case), with the same results in fewer
    // steps; false, with nothing changed, for any other, which the
    // general path then loads (and reports).
    bool loadElementInView(moxu::BlobPosition position);
    void end() { d_header_p = nullptr; }

    // The warnings of a bad element, kept out of the loader: a loader with
    // the log statements inline pays for their set-up on every element.
    [[gnu::cold, gnu::noinline]] void warnNoHeader() const;
    [[gnu::cold, gnu::noinline]] void warnShortHeader(int rc,
                                                      int contentStart) const;
    [[gnu::cold, gnu::noinline]] void warnEnormous() const;
    [[gnu::cold, gnu::noinline]] void warnShortElement(int rc) const;


    const kuwb::Blob    *d_message_p;
    FlatView             d_flat;
    moxu::BlobPosition   d_position;
    long long            d_remaining;
    const unsigned char *d_header_p;
    alignas(4) char      d_headerScratch[8];
    moxu::BlobPosition   d_contentPosition;
    int                  d_contentLength;
};

}  // namespace wybp

#endif
