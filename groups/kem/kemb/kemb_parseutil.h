#ifndef INCLUDED_KEMB_PARSEUTIL
#define INCLUDED_KEMB_PARSEUTIL

// Cursor-based readers of the small syntax around values in text: the C
// backslash escapes, and white space mixed with C and C++ comments.  They
// have the shape of `kemb::NumericParseUtil`'s readers: (cursor out, value
// out, NUL-terminated text) returning 0 on success with the cursor after
// what was read, or 1 on failure with the cursor at the offending
// character, the value written only on success.
//
// Requires: pointers are not null and texts are NUL-terminated.  All
// functions are reentrant.
//
//   const char *p;
//   if (0 != kemb::ParseUtil::skipWhitespaceAndComments(&p, text)) {
//       return -1;   // an unterminated /* comment
//   }

#include <cstddef>
#include <memory_resource>
#include <string>

namespace kemb {

struct ParseUtil {
    // Reads one escape sequence; `input` is the text after the backslash.
    // a b f n r t v give 7 8 12 10 13 9 11; '?', '\'', '"' and '\\' give
    // themselves; 'x' and 1 or 2 hexadecimal digits give that byte; an
    // octal digit starts 1 to 3 octal digits whose value is at most 255
    // (the digit that would pass 255 is left unread).  Returns 1 for 'x'
    // without a hexadecimal digit (cursor after the 'x') and for any other
    // character, the terminating NUL included (cursor on it).
    static int parseEscapeSequence(const char **endPos,
                                   char        *result,
                                   const char  *input);

    // Replaces every valid escape sequence of `*string` by its character
    // and shortens the string accordingly; a backslash that does not start
    // a valid sequence is kept as it is.
    static void unescapeInPlace(std::string *string);
    static void unescapeInPlace(std::pmr::string *string);

    // Same on the `length` characters at `text`, which must be followed by
    // a NUL; returns the new length (the text is not re-terminated).
    static std::size_t unescapeInPlace(char *text, std::size_t length);

    // Skips any mix of white space (as `isspace` in the C locale), "/*" ...
    // "*/" comments and "//" comments up to and including their newline.
    // Returns 0 with `*endPos` at the first other character (at the NUL
    // when a "//" comment ends the text), or 1 with `*endPos` at the
    // terminating NUL when a "/*" comment is not closed.
    static int skipWhitespaceAndComments(const char **endPos,
                                         const char  *input);
};

}  // namespace kemb

#endif
