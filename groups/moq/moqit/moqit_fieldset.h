#ifndef INCLUDED_MOQIT_FIELDSET
#define INCLUDED_MOQIT_FIELDSET

// The field names a subscription asks for: a set of `moxu::Symbol` ordered
// by symbol identity (kept as a sorted vector: a subscription record that is
// reused keeps its room, and a copy takes one block), plus a 32-bit word that
// the router caches for the set.
// Every change made through this class clears the word to 0; copying copies
// it with the set.  Also the two maps that go with field sets:
// `moqit::FieldCounts` (how many subscriptions of a model ask for each
// field) and `moqit::FieldMap` (field name to the id a model's message
// columns carry).
//
// Thread safety: a value.
//
//   moqit::FieldSet fields;
//   fields.insert(moxu::Symbol("bid"));  fields.insert(moxu::Symbol("ask"));
//   fields.print(stream);   // {bid, ask} or {ask, bid}: identity order

#include <moxu_symbol.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

namespace moqit {

typedef std::pmr::map<moxu::Symbol, int>          FieldCounts;
typedef std::pmr::map<moxu::Symbol, std::int32_t> FieldMap;

class FieldSet {
  public:
    typedef std::pmr::vector<moxu::Symbol> Set;
    typedef Set::const_iterator            const_iterator;

    // No fields, word 0.
    explicit FieldSet(kyrma::Allocator *allocator = nullptr);

    // The same fields and word.
    FieldSet(const FieldSet &original, kyrma::Allocator *allocator = nullptr);
    FieldSet &operator=(const FieldSet &rhs) = default;

    // Adds `field`; true when it was not there.  Clears the word.
    bool insert(const moxu::Symbol &field);

    // Removes `field`; true when it was there.  Clears the word.
    bool erase(const moxu::Symbol &field);

    // Removes every field and clears the word.
    void clear();

    bool        contains(const moxu::Symbol &field) const;
    bool        empty() const { return d_set.empty(); }
    std::size_t size() const { return d_set.size(); }

    const_iterator begin() const { return d_set.begin(); }
    const_iterator end() const { return d_set.end(); }
    const Set     &set() const { return d_set; }

    // The cached word (0 after any change).
    std::uint32_t word() const { return d_word; }
    void          setWord(std::uint32_t word) { d_word = word; }

    // "{" the names separated by ", " "}".
    std::ostream &print(std::ostream &stream) const;

    // The same fields; the words take no part.
    friend bool operator==(const FieldSet &a, const FieldSet &b)
    {
        return a.d_set == b.d_set;
    }

  private:
    Set           d_set;
    std::uint32_t d_word = 0;
};

}  // namespace moqit

#endif
