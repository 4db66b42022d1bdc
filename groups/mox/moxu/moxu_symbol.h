#ifndef INCLUDED_MOXU_SYMBOL
#define INCLUDED_MOXU_SYMBOL

// An immutable, reference-counted handle to an interned string: all symbols
// of one text share one entry of `moxu::SymbolTable`, so a symbol is one
// pointer wide, a copy is one atomic increment, and two symbols compare by
// the identity of their entry.  `<` orders by entry address: stable while
// the entries live, not alphabetical.  The default symbol is the empty
// string's.
//
// Thread safety: symbols may be made, copied, compared and dropped on any
// threads at once; one symbol object is not to be assigned while another
// thread reads it.
//
//   moxu::Symbol model("quotes");
//   std::map<moxu::Symbol, int> byModel;  ++byModel[model];
//   assert(model == "quotes" && model == moxu::Symbol("quotes"));

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace moxu {

struct SymbolTable_Entry;

class Symbol {
  public:
    // The symbol of the empty string.
    Symbol();

    // The symbol of `text`.
    explicit Symbol(std::string_view text);

    Symbol(const Symbol &original);
    Symbol &operator=(const Symbol &rhs);
    ~Symbol();

    // The text (waits, without sleeping, until a concurrently created entry
    // holds its own copy).  Valid while any symbol of the text lives.
    std::string_view str() const;

    // Writes level * |spacesPerLevel| spaces and the text, then a newline
    // unless `spacesPerLevel` is negative.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    // The entry's address, for hashing.
    std::size_t hash() const;

    // The text's kyrh::DefaultStringHash, computed once when the text was
    // interned.
    std::uint32_t stringHash() const;

    friend bool operator==(const Symbol &a, const Symbol &b)
    {
        return a.d_entry_p == b.d_entry_p;
    }
    friend bool operator<(const Symbol &a, const Symbol &b)
    {
        return a.d_entry_p < b.d_entry_p;
    }
    // The same bytes and length.
    friend bool operator==(const Symbol &a, std::string_view b)
    {
        return a.str() == b;
    }

  private:
    const SymbolTable_Entry *d_entry_p;
};

// The text, as `print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const Symbol &symbol);

}  // namespace moxu

template <>
struct std::hash<moxu::Symbol> {
    std::size_t operator()(const moxu::Symbol &s) const { return s.hash(); }
};

#endif
