// The JSON tokenizer (kemd::DatumJsonTokenizer) on fuzzed text, read once
// from one memory buffer and once from a stream buffer that hands the text
// out in small pieces of fuzzed sizes: both must give the same tokens.
// The token sequence must be well formed (names only directly in objects,
// every close matching its open, nesting within k_MAX_DEPTH), end after a
// bounded number of steps, and agree with the datum reader: text that the
// reader accepts tokenizes to the end, and text that tokenizes to the end
// is accepted unless an object repeats a name.
//
// Input: one byte choosing the piece sizes, then the text.

#include <fuzz_input.h>

#include <kemd_datumjsontokenizer.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemsb_fixedmeminstreambuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace fuzz_json_tokenizer {

namespace {

// Hands out the text in pieces of 1 to `maxPiece` bytes, one piece per
// read, whatever the reader asks for.
class PieceStreamBuf : public std::streambuf {
  public:
    PieceStreamBuf(const std::string &text, unsigned seed)
    : d_text(text)
    , d_position(0)
    , d_seed(seed | 1)
    {
    }

  protected:
    int_type underflow() override
    {
        if (d_position >= d_text.size()) {
            return traits_type::eof();
        }
        const std::size_t length = std::min(nextPiece(), d_text.size() - d_position);
        char *begin = const_cast<char *>(d_text.data()) + d_position;
        setg(begin, begin, begin + length);
        d_position += length;
        return traits_type::to_int_type(*begin);
    }

    std::streamsize xsgetn(char *destination, std::streamsize count) override
    {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) {
            return 0;
        }
        const std::streamsize length = std::min<std::streamsize>(count, egptr() - gptr());
        std::copy(gptr(), gptr() + length, destination);
        gbump(int(length));
        return length;
    }

  private:
    std::size_t nextPiece()
    {
        d_seed = d_seed * 1103515245u + 12345u;
        return 1 + (d_seed >> 16) % 17;
    }

    const std::string &d_text;
    std::size_t        d_position;
    unsigned           d_seed;
};

struct Token {
    kemd::DatumJsonTokenizer::TokenType type;
    kemd::DatumJsonTokenizer::ValueType valueType;
    std::string                         text;
    double                              number;
    bool                                boolean;

    bool operator==(const Token &other) const
    {
        return type == other.type && valueType == other.valueType && text == other.text &&
               (number == other.number || (std::isnan(number) && std::isnan(other.number))) &&
               boolean == other.boolean;
    }
};

// Reads every token, checking the grammar as it goes; returns the tokens,
// the last being e_END or e_ERROR.
std::vector<Token> tokenize(std::streambuf *buffer, std::size_t textLength)
{
    using Tokenizer = kemd::DatumJsonTokenizer;
    Tokenizer tokenizer;
    tokenizer.reset(buffer);
    FUZZ_CHECK(Tokenizer::e_BEGIN == tokenizer.tokenType());

    std::vector<Token> tokens;
    std::vector<char>  open;   // '{' or '['
    for (;;) {
        const Tokenizer::TokenType type = tokenizer.advance();
        FUZZ_CHECK(type == tokenizer.tokenType());
        Token token{type, tokenizer.valueType(), {}, 0.0, false};
        switch (token.valueType) {
          case Tokenizer::e_STRING:  token.text = tokenizer.stringValue(); break;
          case Tokenizer::e_DOUBLE:  token.number = tokenizer.doubleValue(); break;
          case Tokenizer::e_BOOLEAN: token.boolean = tokenizer.booleanValue(); break;
          default: break;
        }
        tokens.push_back(token);
        // Every token but the last consumes at least one character.
        FUZZ_CHECK(tokens.size() <= textLength + 1);
        switch (type) {
          case Tokenizer::e_START_OBJECT: open.push_back('{'); break;
          case Tokenizer::e_START_ARRAY:  open.push_back('['); break;
          case Tokenizer::e_END_OBJECT:
            FUZZ_CHECK(!open.empty() && '{' == open.back());
            open.pop_back();
            break;
          case Tokenizer::e_END_ARRAY:
            FUZZ_CHECK(!open.empty() && '[' == open.back());
            open.pop_back();
            break;
          case Tokenizer::e_ELEMENT_NAME:
            FUZZ_CHECK(!open.empty() && '{' == open.back());
            FUZZ_CHECK(Tokenizer::e_STRING == token.valueType);
            break;
          case Tokenizer::e_ELEMENT_VALUE:
            FUZZ_CHECK(Tokenizer::e_NONE != token.valueType);
            if (Tokenizer::e_DOUBLE == token.valueType) {
                FUZZ_CHECK(std::isfinite(token.number));
            }
            break;
          case Tokenizer::e_END:
            FUZZ_CHECK(open.empty());
            break;
          case Tokenizer::e_ERROR:
            break;
          default:
            FUZZ_CHECK(!"unknown token");
        }
        if (type != Tokenizer::e_ELEMENT_NAME && type != Tokenizer::e_ELEMENT_VALUE) {
            FUZZ_CHECK(Tokenizer::e_NONE == token.valueType);
        }
        FUZZ_CHECK(int(open.size()) == tokenizer.depth() || Tokenizer::e_ERROR == type);
        FUZZ_CHECK(tokenizer.depth() <= Tokenizer::k_MAX_DEPTH);
        if (Tokenizer::e_END == type || Tokenizer::e_ERROR == type) {
            // Both are final.
            FUZZ_CHECK(type == tokenizer.advance());
            return tokens;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const unsigned    seed = in.takeByte();
    const std::string text = in.takeRest();

    kemsb::FixedMemInStreamBuf whole(text.data(), text.size());
    const std::vector<Token>   tokens = tokenize(&whole, text.size());
    PieceStreamBuf             pieces(text, seed);
    FUZZ_CHECK(tokens == tokenize(&pieces, text.size()));

    kemd::ManagedDatum datum;
    const int          rc = kemd::DatumJsonUtil::decodeFromString(&datum, text);
    const bool         ended = kemd::DatumJsonTokenizer::e_END == tokens.back().type;
    if (0 == rc) {
        FUZZ_CHECK(ended);
    }
    if (ended) {
        FUZZ_CHECK(0 == rc || kemd::DatumJsonUtil::k_MALFORMED == rc);
    }
    return 0;
}

}  // namespace fuzz_json_tokenizer
