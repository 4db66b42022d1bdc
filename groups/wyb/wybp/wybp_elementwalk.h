#ifndef INCLUDED_WYBP_ELEMENTWALK
#define INCLUDED_WYBP_ELEMENTWALK

// The walk over one area of a received routing message, element by
// element, that the options and the payload iterators share
// (wybp_optionsiterator.h, wybp_payloaditerator.h): binding a message,
// positioning the area, loading each element's header, content position
// and content length with every check against the data, and moving on.
// The iterators differ only in the form of an element header, a table of
// the differences:
//
// | layout                | bytes | aligned | word count  | header words | type byte | 0 or 2^29+ words |
// | --------------------- | ----- | ------- | ----------- | ------------ | --------- | ---------------- |
// | `OptionHeaderLayout`  | 4     | 2       | bytes 0-1   | byte 2       | byte 3    | short element    |
// | `PayloadHeaderLayout` | 8     | 4       | bytes 0-3   | byte 5       | byte 7    | "enormous"       |
//
// and in their warnings, which DERIVED writes (under its own log
// category): `warnNoHeader()`, `warnShortHeader(rc, contentStart)`,
// `warnShortElement(rc)` and, for a layout that refuses enormous elements,
// `warnEnormous()`.
//
// Requires: the message outlives the walk and does not change.  One thread
// at a time.

#include <wybp_flatview.h>

#include <moxu_blobposition.h>

#include <cstdint>

namespace kuwb { class Blob; }

namespace wybp {

struct OptionHeaderLayout {
    static constexpr int  k_BYTES            = 4;
    static constexpr int  k_ALIGNMENT        = 2;
    static constexpr int  k_WORD_COUNT_BYTES = 2;
    static constexpr int  k_HEADER_WORDS_AT  = 2;
    static constexpr int  k_TYPE_AT          = 3;
    static constexpr bool k_REFUSES_ENORMOUS = false;
};

struct PayloadHeaderLayout {
    static constexpr int  k_BYTES            = 8;
    static constexpr int  k_ALIGNMENT        = 4;
    static constexpr int  k_WORD_COUNT_BYTES = 4;
    static constexpr int  k_HEADER_WORDS_AT  = 5;
    static constexpr int  k_TYPE_AT          = 7;
    static constexpr bool k_REFUSES_ENORMOUS = true;
};

template <class DERIVED, class LAYOUT>
class ElementWalk {
  public:
    // Whether a current element exists.
    bool hasCurrent() const { return d_header_p != nullptr; }

    moxu::BlobPosition position() const { return d_position; }
    moxu::BlobPosition contentPosition() const
    {
        return d_contentStart >= 0
                   ? d_flat.advanceFromByte(d_position.byte, d_contentStart)
                   : d_contentPosition;
    }
    int contentLength() const { return d_contentLength; }

    // Moves `bytes` further; false (iteration ended) when no bytes remain
    // or the move fails, else loads the element there.
    bool advance(int bytes)
    {
        d_remaining -= bytes;
        if (d_remaining <= 0) {
            end();
            return false;
        }
        // A step to a header that lies whole in the view (the usual case):
        // the step's checks and the element's position checks in one.
        const int from = d_position.byte;
        const int room = d_flat.length() - LAYOUT::k_BYTES - from;
        if (d_position.buffer == d_flat.index()
            && unsigned(from) < unsigned(d_flat.length()) && room >= 0
            && unsigned(bytes) <= unsigned(room)) {
            if (!loadElementInViewAt<true>(from + bytes)) {
                loadElementChecked(FlatView::whole(d_flat.index(), from + bytes));
            }
            return hasCurrent();
        }
        // A step inside the view keeps the new position in registers; only
        // the step out of it goes through memory.
        if (d_flat.covers(d_position, bytes)) {
            loadElement(d_flat.advance(d_position, bytes));
            return hasCurrent();
        }
        return advanceChecked(bytes);
    }

  protected:
    ElementWalk()
    : d_message_p(nullptr)
    , d_remaining(0)
    , d_header_p(nullptr)
    , d_contentStart(-1)
    , d_contentLength(0)
    , d_content_p(nullptr)
    {
    }

    // Binds `message`, with no current element.
    void bind(const kuwb::Blob &message)
    {
        settleContentPosition();
        d_message_p = &message;
        d_flat      = FlatView(message);
        d_header_p  = nullptr;
    }

    // Positions the area of `areaBytes` that starts after `prefixWords`
    // words of the bound message and loads its first element: 0, or (c *
    // 10 - 2) * 10 - 1 when the area cannot be positioned.
    int start(int prefixWords, long long areaBytes)
    {
        const moxu::BlobPosition origin;
        const int                prefixBytes = prefixWords * 4;
        // A first element header lying whole in the view of the first
        // buffer (the usual case) is loaded from its byte, as advance()
        // loads the next: the steps below give it the same position, and
        // their checks are these.
        if (areaBytes > 0 && d_flat.index() == origin.buffer
            && prefixBytes >= 0
            && prefixBytes <= d_flat.length() - LAYOUT::k_BYTES) {
            d_remaining = areaBytes;
            if (!loadElementInViewAt(prefixBytes)) {
                loadElementChecked(FlatView::whole(origin.buffer, prefixBytes));
            }
            return 0;
        }
        if (d_flat.covers(origin, prefixWords * 4)) {
            d_position = d_flat.advance(origin, prefixWords * 4);
        }
        else if (const int rc = d_flat.checkedAdvance(
                     *d_message_p, &d_position, origin, prefixWords * 4)) {
            return (rc * 10 - 2) * 10 - 1;
        }
        else {
            follow(d_position);
        }
        d_remaining = areaBytes;
        if (d_remaining > 0) {
            loadElement(d_position);
        }
        return 0;
    }

    void end() { d_header_p = nullptr; }

    // advance() for a step that leaves the view (`d_remaining` already
    // counted down).
    [[gnu::noinline]] bool advanceChecked(int bytes)
    {
        moxu::BlobPosition next;
        if (d_flat.advance(*d_message_p, &next, d_position, bytes) != 0) {
            end();
            return false;
        }
        follow(next);
        loadElement(next);
        return hasCurrent();
    }

    // Moves the view to the buffer of `position` when it lies past the
    // view: the elements after it are then read in place there, as in the
    // first buffer.  The view only moves forward, by the buffers between.
    void follow(moxu::BlobPosition position)
    {
        if (position.buffer <= d_flat.index()
            || position.buffer >= d_message_p->numDataBuffers()) {
            return;
        }
        settleContentPosition();
        int offset = d_flat.offset() + d_flat.length();
        for (int i = d_flat.index() + 1; i < position.buffer; ++i) {
            offset += d_message_p->buffer(i).size();
        }
        d_flat = FlatView(*d_message_p, position.buffer, offset);
    }

    // The current element's header fields (requires hasCurrent()).
    std::uint32_t elementWords() const { return wordCount(d_header_p); }
    int elementHeaderWords() const
    {
        return d_header_p[LAYOUT::k_HEADER_WORDS_AT];
    }
    int elementTypeByte() const { return d_header_p[LAYOUT::k_TYPE_AT]; }

    // Before the view changes: the content position an element loaded in
    // the view left uncomputed is worked out from that view, so that it
    // reads as it did after the load.
    void settleContentPosition()
    {
        if (d_contentStart >= 0) {
            d_contentPosition = contentPosition();
            d_contentStart    = -1;
        }
    }

    const kuwb::Blob    *d_message_p;
    FlatView             d_flat;
    moxu::BlobPosition   d_position;
    long long            d_remaining;
    const unsigned char *d_header_p;
    // Written before it is read: not cleared, as a walk is made per
    // message.
    alignas(4) char      d_headerScratch[LAYOUT::k_BYTES];
    // The content's place: for an element loaded in the view (the usual
    // case), `d_contentStart` (>= 0) bytes after its header, in the view,
    // worked out only when asked (`contentPosition()`); else (-1) the
    // position held.  The walk itself reads the content through
    // `d_content_p`, and computing and storing the place at every element
    // cost a few percent of a whole parse.
    moxu::BlobPosition   d_contentPosition;
    int                  d_contentStart;
    int                  d_contentLength;
    // The content in place when the whole element lies in the view (every
    // content byte then lies there too), else null: the value readers
    // take it without checking the content's position again.
    const unsigned char *d_content_p;

  private:
    static std::uint32_t wordCount(const unsigned char *header)
    {
        if constexpr (LAYOUT::k_WORD_COUNT_BYTES == 2) {
            return std::uint32_t(header[0]) << 8 | header[1];
        }
        else {
            return std::uint32_t(header[0]) << 24
                   | std::uint32_t(header[1]) << 16
                   | std::uint32_t(header[2]) << 8 | header[3];
        }
    }

    // Loads the element at `position`, which becomes the current one (a
    // value, so that the caller's fresh position is not read back from
    // memory).
    void loadElement(moxu::BlobPosition position)
    {
        if (!loadElementInView(position)) {
            loadElementChecked(position);
        }
    }

    // loadElement step by step, with every check and its warning; out of
    // line, so that the usual case above stays inline in its callers.
    [[gnu::noinline]] void loadElementChecked(moxu::BlobPosition position)
    {
        DERIVED &self = static_cast<DERIVED &>(*this);
        // The last element's content place settled first: a failed step
        // below leaves it as it was.
        settleContentPosition();
        d_content_p   = nullptr;
        d_position    = position;
        d_header_p    = d_flat.readAligned(*d_message_p, d_headerScratch,
                                           position, LAYOUT::k_BYTES,
                                           LAYOUT::k_ALIGNMENT);
        if (!d_header_p) {
            self.warnNoHeader();
            return;
        }
        const int type         = elementTypeByte();
        const int typeWords    = type >= 128 ? type - 128 : 0;
        const int contentStart = (elementHeaderWords() + typeWords) * 4;
        int rc = d_flat.checkedAdvance(*d_message_p, &d_contentPosition,
                                       position, contentStart);
        if (rc != 0) {
            self.warnShortHeader(rc, contentStart);
            end();
            return;
        }
        if constexpr (LAYOUT::k_REFUSES_ENORMOUS) {
            // 0 words, or more than a signed 32-bit byte count can hold.
            if (elementWords() == 0 || elementWords() >= 0x20000000u) {
                self.warnEnormous();
                end();
                return;
            }
        }
        // A word count that does not cover the element's own header and
        // name would put its last byte before its content (or before the
        // element).
        rc = d_flat.measureContent(*d_message_p, &d_contentLength, position,
                                   static_cast<int>(elementWords() * 4),
                                   contentStart);
        if (rc != 0) {
            self.warnShortElement(rc);
            end();
            d_contentLength = 0;
        }
    }

    // loadElement for an element that lies whole and well formed in the
    // view (the usual case), with the same results in fewer
    // steps; false, with nothing changed, for any other, which the general
    // path then loads (and reports).
    [[gnu::always_inline]] bool
    loadElementInView(moxu::BlobPosition position)
    {
        const int at = position.byte;
        if (position.buffer != d_flat.index() || at < 0
            || d_flat.length() - at < LAYOUT::k_BYTES) {
            return false;
        }
        return loadElementInViewAt(at);
    }

    // loadElementInView for the element at byte `at` of the view, whose
    // header lies whole in the view (0 <= at <= length - header bytes).
    // With `INDEX_KEPT`, the current position already lies in the view's
    // buffer (a step inside the view), so only its byte is written.
    template <bool INDEX_KEPT = false>
    [[gnu::always_inline]] bool loadElementInViewAt(int at)
    {
        const int            length       = d_flat.length();
        const unsigned char *header       = d_flat.data() + at;
        const std::uint32_t  words        = wordCount(header);
        const int            type         = header[LAYOUT::k_TYPE_AT];
        const int            typeWords    = type >= 128 ? type - 128 : 0;
        const int            contentStart =
            (header[LAYOUT::k_HEADER_WORDS_AT] + typeWords) * 4;
        // The whole element in the view, or its content starting in the
        // view and the element ending with the message (a large last
        // payload), so its word count is neither 0 nor enormous, covering
        // its own header and name: every step below lands in the view,
        // and the last byte is read where it lies.
        if (words == 0 || contentStart > length - at) {
            return false;
        }
        const bool           whole = words <= std::uint32_t(length - at) / 4;
        const unsigned char *last  = whole ? header + words * 4 - 1
                                           : lastByteOfMessage(at, words);
        if (!last) {
            return false;
        }
        const int bytes = int(words * 4);
        if (bytes < contentStart) {
            return false;
        }
        const int room          = bytes - contentStart;
        const int contentLength = room > 0 ? room - *last : 0;
        if (contentLength < 0) {
            return false;
        }
        if constexpr (INDEX_KEPT) {
            d_position.byte = at;
        }
        else {
            d_position = FlatView::whole(d_flat.index(), at);
        }
        // In place at any alignment: a header is only read byte by byte.
        d_header_p        = header;
        d_contentStart    = contentStart;
        d_contentLength   = contentLength;
        d_content_p       = whole ? header + contentStart : nullptr;
        return true;
    }

    // The last byte of the element of `words` (> 0) words whose header
    // lies at `at` in the view and which runs past the view: the message's
    // last byte when the element ends with the message; else null.
    const unsigned char *lastByteOfMessage(int at, std::uint32_t words) const
    {
        const kuwb::Blob &message = *d_message_p;
        if (std::uint64_t(d_flat.offset()) + std::uint64_t(at)
                + std::uint64_t(words) * 4
            != std::uint64_t(message.length())) {
            return nullptr;
        }
        const kuwb::BlobBuffer &lastBuffer =
            message.buffer(message.numDataBuffers() - 1);
        return reinterpret_cast<const unsigned char *>(lastBuffer.data())
               + (message.lastDataBufferLength() - 1);
    }
};

}  // namespace wybp

#endif
