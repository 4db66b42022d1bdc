#ifndef INCLUDED_NYQT_SIMPLEDICTIONARY
#define INCLUDED_NYQT_SIMPLEDICTIONARY

// The argument names of one archive by cookie, as a reader learns them
// from the argument registrations: setting the name of a cookie inserts or
// replaces it; asking for the name of a cookie never registered throws
// `std::out_of_range` (the conversions of nyqt_datumutil.h catch it).
//
// Thread safety: a value; one thread at a time (the reader thread).
//
//   nyqt::SimpleDictionary names(allocator);
//   names.setName(0, "rows");
//   std::string_view name = names.name(0);

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class SimpleDictionary {
  public:
    // Empty; allocator null: the default.
    explicit SimpleDictionary(kyrma::Allocator *allocator = nullptr);
    SimpleDictionary(const SimpleDictionary &original,
                     kyrma::Allocator       *allocator = nullptr);
    SimpleDictionary &operator=(const SimpleDictionary &rhs) = default;
    virtual ~SimpleDictionary();

    // Makes `name` the name of `cookie`, replacing an earlier one.
    void setName(int cookie, std::string_view name);

    // The name of `cookie`; throws `std::out_of_range` for a cookie without
    // one.
    std::string_view name(int cookie) const;

    // Whether `cookie` has a name.
    bool contains(int cookie) const;

    int  size() const { return int(d_names.size()); }
    void clear() { d_names.clear(); }

  private:
    std::pmr::unordered_map<int, std::pmr::string> d_names;
};

}  // namespace nyqt

#endif
