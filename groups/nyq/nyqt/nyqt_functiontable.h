#ifndef INCLUDED_NYQT_FUNCTIONTABLE
#define INCLUDED_NYQT_FUNCTIONTABLE

// The recorded functions a reader of an archive knows, in the order they
// were added, found by cookie and by name.  Adding a cookie or a name that
// is already there points the index at the new entry; the older entry
// stays in the list.
//
// Thread safety: a value; one thread at a time.
//
//   nyqt::FunctionTable table(allocator);
//   table.add(3, "insertRows", nyqt::FunctionType::e_PROFILER);
//   const nyqt::FunctionEntry *entry = table.findByCookie(3);

#include <nyqt_functionentry.h>

#include <deque>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class FunctionTable {
  public:
    typedef std::pmr::deque<FunctionEntry> Entries;

    // Empty; allocator null: the default.
    explicit FunctionTable(kyrma::Allocator *allocator = nullptr);
    FunctionTable(const FunctionTable &original,
                  kyrma::Allocator    *allocator = nullptr);
    FunctionTable &operator=(const FunctionTable &rhs);
    ~FunctionTable();

    // Appends an entry of a copy of `name` and indexes it by both keys.
    const FunctionEntry &add(int cookie, std::string_view name, int type);

    // The latest entry of `cookie` or `name`, or null.
    const FunctionEntry *findByCookie(int cookie) const;
    const FunctionEntry *findByName(std::string_view name) const;

    // Every entry, in the order added.
    const Entries &entries() const { return d_entries; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    void index(const FunctionEntry &entry);

    kyrma::Allocator *d_allocator_p;
    Entries           d_entries;   // stable: the indexes point into it
    std::pmr::unordered_map<int, const FunctionEntry *>              d_byCookie;
    std::pmr::unordered_map<std::string_view, const FunctionEntry *> d_byName;
};

}  // namespace nyqt

#endif
