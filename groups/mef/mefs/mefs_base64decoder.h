#ifndef INCLUDED_MEFS_BASE64DECODER
#define INCLUDED_MEFS_BASE64DECODER

// A streaming decoder of base64 text (RFC 4648 alphabet with '+' and '/',
// '=' padding) into bytes, for text that arrives in pieces.  A table of
// characters to skip says what is not data: with `e_SKIP_UNRECOGNIZED`
// every byte that is neither in the alphabet nor '=' is skipped wherever
// it stands (blanks, line breaks, the URL-safe '-' and '_', bytes above
// 127); with `e_SKIP_WHITESPACE` only space and bytes 9 to 13 are, and any
// other such byte is an error.  The decoding rules are the system's one
// base64 parser's (`kemb::Base64Parser`): '=' only after 2 characters of a
// group (then a second '=' must follow) or after 3, with the left-over
// bits zero; no alphabet character after the padding; the input must end
// on a group boundary or after complete padding.
//
// Bytes are written out as soon as their 8 bits are complete, so the
// decoder never holds decoded bytes back: `convert` and `endConvert`
// return 0 ("nothing held") on success.  Once an error is reported the
// decoder stays failed until `reset`.
//
// Thread safety: one thread at a time per object.
//
//   mefs::Base64Decoder decoder(mefs::Base64Decoder::e_SKIP_UNRECOGNIZED);
//   int numOut, numIn;
//   decoder.convert(out, &numOut, &numIn, text.data(), text.data() + n);
//   if (0 != decoder.endConvert(out + numOut, &numOut)) { /* bad text */ }

#include <kemb_base64parser.h>

namespace mefs {

class Base64Decoder {
  public:
    enum SkipMode {
        e_SKIP_WHITESPACE,    // space and bytes 9 to 13 only
        e_SKIP_UNRECOGNIZED   // everything but the alphabet and '='
    };

    explicit Base64Decoder(SkipMode mode = e_SKIP_UNRECOGNIZED);
    Base64Decoder(const Base64Decoder &)            = delete;
    Base64Decoder &operator=(const Base64Decoder &) = delete;

    // Decodes [begin, end) into `out`, which must have room for
    // `end - begin` bytes (no character gives more than one byte); stores
    // the bytes written in `*numOut` (on failure: those decoded before the
    // refused character) and the characters consumed in `*numIn` (all of
    // them on success).  Returns the number of decoded bytes still held
    // (always 0), or -1 when a character is not allowed where it stands,
    // or the decoder had failed or ended before.
    int convert(char       *out,
                int        *numOut,
                int        *numIn,
                const char *begin,
                const char *end);

    // Ends the input: stores 0 in `*numOut` (nothing is ever held back)
    // and returns 0 when the text ended on a group boundary or after
    // complete padding, else -1 (also when it had failed before).  After
    // a success it returns 0 again and `convert` fails, until `reset`.
    int endConvert(char *out, int *numOut);

    // Forgets all input; the mode stays.
    void reset();

    // Whether a call has failed.
    bool isError() const { return d_error; }

    // Whether `endConvert` succeeded.
    bool isDone() const { return d_done; }

    // Whether `character` is skipped in this decoder's mode.
    bool isSkipped(unsigned char character) const
    {
        return d_skip[character];
    }

    SkipMode mode() const { return d_mode; }

  private:
    // Where the parser puts its bytes: the caller's output of one call.
    struct Sink {
        char *d_next  = nullptr;
        int   d_count = 0;

        void push_back(char byte)
        {
            *d_next++ = byte;
            ++d_count;
        }
    };

    SkipMode                  d_mode;
    bool                      d_skip[256];
    Sink                      d_sink;
    kemb::Base64Parser<Sink>  d_parser;
    bool                      d_error;
    bool                      d_done;
};

}  // namespace mefs

#endif
