#ifndef INCLUDED_KEZM_TEXTPARSER
#define INCLUDED_KEZM_TEXTPARSER

// A cursor over zero-terminated text for the aggregate conversions, which
// read values out of texts that come from scripts, files and codecs: white
// space skipping with token measurement, and the boolean and 64-bit integer
// parsers of string-to-value conversions.  White space is that of the C
// locale's `isspace` (blank, tab, line feed, vertical tab, form feed,
// carriage return), whatever the process locale is.
//
// The parsers examine one token (the characters up to the next white
// space) and never read past the terminator.
//
// Thread safety: a cursor is used by one thread; the static parsers are
// re-entrant.
//
//   bool flag = false;
//   if (0 == kezm_TextParser::parseValue(&flag, "  TRUE more")) { ... }

#include <cstdint>

class kezm_TextParser {
  public:
    // A cursor at the start of `text` (not null, zero-terminated).
    explicit kezm_TextParser(const char *text) : d_cursor_p(text) {}

    // Moves the cursor over leading white space and returns the length of
    // the token that follows (0 at the end of the text).
    int skipWhitespace();

    // The current position.
    const char *cursor() const { return d_cursor_p; }

    // Whether `c` is white space in the C locale.
    static bool isSpace(char c);

    // The boolean parser: a null or empty text succeeds and leaves
    // `*result` unchanged; otherwise the first token must be "1", "0", or
    // "true" or "false" in any letter case (text after it is not
    // examined).  Returns 0, or -1 with `*result` unchanged.
    static int parseValue(bool *result, const char *text);

    // The 64-bit integer parser: a null or empty text succeeds and leaves
    // `*result` unchanged; otherwise the first token must be an optional
    // sign and one or more decimal digits within the 64-bit range.
    // Returns 0, or -1 with `*result` unchanged.
    static int parseValue(std::int64_t *result, const char *text);

  private:
    const char *d_cursor_p;
};

#endif
