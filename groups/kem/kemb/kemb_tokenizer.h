#ifndef INCLUDED_KEMB_TOKENIZER
#define INCLUDED_KEMB_TOKENIZER

// Splits a byte range into tokens separated by delimiter runs, without
// copying: the token and the delimiters around it are views into the input.
//
// Two kinds of delimiter characters: soft ones (white space, say) merely
// separate; a hard one (a comma, say) marks a token boundary of its own.  A
// delimiter run is any number of soft delimiters with at most one hard
// delimiter among them, so two hard delimiters in a row enclose an empty
// token.  Leading soft delimiters form the previous delimiter of the first
// token; trailing soft delimiters give no token.  A NUL byte in the range
// ends a token like the end of the range.  When a character is named both
// soft and hard, it is hard.
//
// Requires: the input outlives the tokenizer's use of its views.
// Thread safety: none; one thread at a time.
//
//   for (kemb::Tokenizer it(path, "/"); it.isValid(); it.advance()) {
//       use(it.token());                    // "usr", "bin" for "/usr//bin/"
//   }

#include <string_view>

namespace kemb {

class Tokenizer {
  public:
    // Character classes of the table.
    enum Class { e_TOKEN = 0, e_SOFT = 1, e_HARD = 2, e_END = 3 };

    // What the machine does with one character (see `transition`).
    enum Action {
        e_APPEND_TOKEN,       // the character joins the token
        e_APPEND_DELIMITER,   // it joins the trailing delimiter
        e_STOP,               // the step ends; the character stays
        e_SKIP                // it is passed over (NUL before a token)
    };

    // The transition of the token machine shared by both tokenizers: from
    // `state` (0 start of a step, 1 in a delimiter run without a hard
    // delimiter, 2 in a run after a hard delimiter, 3 in a token) on a
    // character of class `charClass`; stores the next state into
    // `*nextState` and returns the action.
    static Action transition(int state, int charClass, int *nextState);

    // Fills `table` (256 entries, indexed by the unsigned byte): 0 for every
    // character, 3 for NUL, 1 for each character of `soft`, then 2 for each
    // character of `hard`.  Either text may be null (none of that kind).
    static void setDelimiters(signed char *table, const char *soft,
                              const char *hard);

    // Tokenizes [begin, end) with the given NUL-terminated delimiter sets
    // (either may be null) and positions on the first token, if any.
    // `begin` may be null (no input) only together with `end`.
    Tokenizer(const char *begin, const char *end, const char *soft,
              const char *hard = nullptr);

    // Same, over `input`.
    Tokenizer(std::string_view input, const char *soft,
              const char *hard = nullptr);

    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;

    // Restarts on [begin, end) with the same delimiters and positions on
    // the first token; with no token (null or empty input, or only soft
    // delimiters) the tokenizer is not valid afterwards.
    void reset(const char *begin, const char *end);

    // Moves to the next token; the tokenizer stops being valid when the
    // input is used up.  Must be called only while valid.
    void advance();

    // True while positioned on a token.  The accessors below describe the
    // current token only while the tokenizer is valid.
    bool isValid() const { return d_cursor_p != nullptr; }

    // The current token (possibly empty, between two hard delimiters).
    std::string_view token() const { return view(d_tokenBegin_p, d_tokenEnd_p); }

    // The delimiter run before the token.
    std::string_view previousDelimiter() const
    {
        return view(d_previousBegin_p, d_tokenBegin_p);
    }

    // The delimiter run after the token (empty at the end of the input).
    std::string_view trailingDelimiter() const
    {
        return view(d_tokenEnd_p, d_cursor_p ? d_cursor_p : d_tokenEnd_p);
    }

  private:
    static std::string_view view(const char *begin, const char *end)
    {
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    }

    int classOf(const char *position) const;

    const char  *d_cursor_p;          // null when the iteration is over
    const char  *d_previousBegin_p;
    const char  *d_tokenBegin_p;
    const char  *d_tokenEnd_p;
    const char  *d_end_p;
    signed char  d_table[256];
};

}  // namespace kemb

#endif
