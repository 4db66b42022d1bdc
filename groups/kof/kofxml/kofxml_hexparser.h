#ifndef INCLUDED_KOFXML_HEXPARSER
#define INCLUDED_KOFXML_HEXPARSER

// A push parser of hexadecimal text into bytes: text arrives in pieces
// (`pushCharacters`), bytes 9 to 13 and space are skipped anywhere, every
// other byte must be a hexadecimal digit (either case), digits pair up
// high nibble first and each pair appends one byte to the target.
// `endParse` fails on an unpaired final digit.  TYPE is a byte container
// with `push_back(char)` (a string or a vector of char).
//
// Requires: the target outlives the parse; one thread at a time.
//
//   std::vector<char> bytes;
//   kofxml::HexParser<std::vector<char>> parser;
//   parser.beginParse(&bytes);
//   parser.pushCharacters(text, text + size);  if (0 != parser.endParse()) {...}

namespace kofxml {

template <class TYPE>
class HexParser {
  public:
    HexParser() = default;
    HexParser(const HexParser &) = delete;
    HexParser &operator=(const HexParser &) = delete;

    // Starts a parse that appends to `*target`.
    void beginParse(TYPE *target)
    {
        d_target_p = target;
        d_pending  = -1;
        d_failed   = false;
    }

    // 0, or -1 on a byte that is neither blank nor a hexadecimal digit
    // (the parse has then failed for good).
    int pushCharacters(const char *begin, const char *end)
    {
        if (d_failed) {
            return -1;
        }
        for (const char *p = begin; p != end; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == ' ' || (c >= 9 && c <= 13)) {
                continue;
            }
            int nibble = c >= '0' && c <= '9'   ? c - '0'
                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
            if (nibble < 0) {
                d_failed = true;
                return -1;
            }
            if (d_pending < 0) {
                d_pending = nibble;
            }
            else {
                d_target_p->push_back(char((d_pending << 4) | nibble));
                d_pending = -1;
            }
        }
        return 0;
    }

    // 0 when every digit was paired and nothing failed, else -1.
    int endParse() { return d_failed || d_pending >= 0 ? -1 : 0; }

  private:
    TYPE *d_target_p = nullptr;
    int   d_pending  = -1;
    bool  d_failed   = false;
};

}  // namespace kofxml

#endif
