#ifndef INCLUDED_KEMB_BASE64PARSER
#define INCLUDED_KEMB_BASE64PARSER

// A push parser of base64 text (RFC 4648 alphabet with '+' and '/') into
// bytes.  Bytes 9 to 13 and space are skipped anywhere; each alphabet
// character adds six bits and every complete eight bits append a byte.
// '=' is accepted only where padding belongs: after 2 characters of a
// group (two '=' needed, the 4 pending bits must be zero) or after 3 (one
// '=', the 2 pending bits must be zero); after the padding any further
// non-blank character fails.  `endParse` succeeds when the padding is
// complete, or when no padding was used and the characters formed whole
// groups of 4.  TYPE is a byte container with `push_back(char)`.
//
// Requires: the target outlives the parse; one thread at a time.
//
//   std::string bytes;
//   kemb::Base64Parser<std::string> parser;
//   parser.beginParse(&bytes);
//   parser.pushCharacters(text, text + size);  if (0 != parser.endParse()) {...}

namespace kemb {

struct Base64Alphabet {
    // The six-bit value of `c`, or -1 when it is not in the alphabet.
    static int decode(unsigned char c)
    {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    }
};

template <class TYPE>
class Base64Parser {
  public:
    Base64Parser() = default;
    Base64Parser(const Base64Parser &) = delete;
    Base64Parser &operator=(const Base64Parser &) = delete;

    // Starts a parse that appends to `*target`.
    void beginParse(TYPE *target)
    {
        d_target_p = target;
        d_bits     = 0;
        d_numBits  = 0;
        d_group    = 0;
        d_padding  = e_NO_PADDING;
        d_failed   = false;
        d_finished = false;
    }

    // 0, or -1 when a byte is not allowed where it stands (the parse has
    // then failed for good).
    int pushCharacters(const char *begin, const char *end)
    {
        if (d_failed || d_finished) {
            return -1;
        }
        for (const char *p = begin; p != end; ++p) {
            if (0 != pushOne(static_cast<unsigned char>(*p))) {
                d_failed = true;
                return -1;
            }
        }
        return 0;
    }

    // 0 when the input ended at a group boundary or after complete
    // padding; -1 otherwise, or when the parse had failed or finished.
    int endParse()
    {
        if (d_failed || d_finished) {
            return -1;
        }
        d_finished = true;
        if (d_padding == e_COMPLETE) {
            return 0;
        }
        return d_padding == e_NO_PADDING && d_group == 0 ? 0 : -1;
    }

  private:
    enum Padding { e_NO_PADDING, e_ONE_MORE, e_COMPLETE };

    int pushOne(unsigned char c)
    {
        if (c == ' ' || (c >= 9 && c <= 13)) {
            return 0;
        }
        if (c == '=') {
            return pushPad();
        }
        int value = Base64Alphabet::decode(c);
        if (value < 0 || d_padding != e_NO_PADDING) {
            return -1;
        }
        d_bits = (d_bits << 6) | unsigned(value);
        d_numBits += 6;
        d_group = (d_group + 1) & 3;
        if (d_numBits >= 8) {
            d_numBits -= 8;
            d_target_p->push_back(char((d_bits >> d_numBits) & 0xFF));
            d_bits &= (1u << d_numBits) - 1;
        }
        return 0;
    }

    int pushPad()
    {
        switch (d_padding) {
          case e_ONE_MORE:
            d_padding = e_COMPLETE;
            return 0;
          case e_COMPLETE:
            return -1;
          default:
            break;
        }
        // The pending bits (4 after 2 characters, 2 after 3) must be zero.
        if ((d_group != 2 && d_group != 3) || d_bits != 0) {
            return -1;
        }
        d_padding = d_group == 2 ? e_ONE_MORE : e_COMPLETE;
        d_numBits = 0;
        return 0;
    }

    TYPE    *d_target_p = nullptr;
    unsigned d_bits     = 0;
    int      d_numBits  = 0;
    int      d_group    = 0;
    Padding  d_padding  = e_NO_PADDING;
    bool     d_failed   = false;
    bool     d_finished = false;
};

}  // namespace kemb

#endif
