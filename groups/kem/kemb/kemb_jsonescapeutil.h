#ifndef INCLUDED_KEMB_JSONESCAPEUTIL
#define INCLUDED_KEMB_JSONESCAPEUTIL

// How the system's JSON string writers escape bytes: a table gives each
// byte's escape code, 0 for a byte written as it is, 'u' for the six bytes
// \u00XX (two lower-case hexadecimal digits), any other character c for
// the two bytes '\\' c.  Every table escapes the bytes below 0x20 (\b \t
// \n \f \r by their letters, the others as \u00XX), the double quote and
// the backslash; the writers differ in two bytes, which the table's
// options choose: the solidus '/' (kofjsn::PrintUtil writes \/) and DEL,
// 0x7F (kemd::DatumJsonWriter writes \u007f).  `writeEscape` writes one
// escape; each writer keeps its own loop, which looks the bytes up in its
// table.
//
// Thread safety: tables are immutable; all functions are reentrant.
//
//   constexpr kemb::JsonEscapeTable k_ESCAPES(true, false);   // '/' escaped
//   if (char code = k_ESCAPES.code(byte)) {
//       out = kemb::JsonEscapeUtil::writeEscape(out, byte, code); }

namespace kemb {

class JsonEscapeTable {
  public:
    // The table that escapes the control bytes, '"' and '\\', and '/'
    // when `escapeSolidus`, DEL (0x7F) as \u007f when `escapeDelete`.
    constexpr JsonEscapeTable(bool escapeSolidus, bool escapeDelete)
    : d_code()
    {
        for (int c = 0; c < 0x20; ++c) {
            d_code[c] = 'u';
        }
        if (escapeDelete) {
            d_code[0x7F] = 'u';
        }
        d_code[int('\b')] = 'b';
        d_code[int('\t')] = 't';
        d_code[int('\n')] = 'n';
        d_code[int('\f')] = 'f';
        d_code[int('\r')] = 'r';
        d_code[int('"')]  = '"';
        d_code[int('\\')] = '\\';
        if (escapeSolidus) {
            d_code[int('/')] = '/';
        }
    }

    // The escape code of `byte`: 0 (none), 'u' or the character after the
    // backslash.
    constexpr char code(unsigned char byte) const { return d_code[byte]; }

  private:
    char d_code[256];
};

struct JsonEscapeUtil {
    // Writes at `out` the escape of `byte`, whose code in a table is `code`
    // (not 0): '\\' and `code`, or \u00 and the two lower-case hexadecimal
    // digits of `byte` for 'u'.  Returns the end of what it wrote (2 or 6
    // bytes on).
    static char *writeEscape(char *out, unsigned char byte, char code)
    {
        *out++ = '\\';
        if (code == 'u') {
            out[0] = 'u';
            out[1] = '0';
            out[2] = '0';
            out[3] = "0123456789abcdef"[byte >> 4];
            out[4] = "0123456789abcdef"[byte & 0xF];
            return out + 5;
        }
        *out++ = code;
        return out;
    }
};

}  // namespace kemb

#endif
