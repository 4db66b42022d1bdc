#ifndef INCLUDED_NYQT_ARGUMENTNAMEREGISTRY
#define INCLUDED_NYQT_ARGUMENTNAMEREGISTRY

// The argument cookies of one archive as its writer hands them out: each
// distinct name (argument names and object member names alike) gets the
// next cookie, from 0, on first use, and keeps it for the archive's life.
// The names are copied; `name(cookie)` gives them back in cookie order, so
// that the writer can register what a conversion added.
//
// Thread safety: one thread at a time (the archive's writer thread).
//
//   nyqt::ArgumentNameRegistry registry(allocator);
//   registry.cookie("rows");   // 0
//   registry.cookie("count");  // 1
//   registry.cookie("rows");   // 0 again

#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class ArgumentNameRegistry {
  public:
    // Empty; names and index from `basicAllocator` (null: the default).
    explicit ArgumentNameRegistry(kyrma::Allocator *basicAllocator = nullptr);
    ArgumentNameRegistry(const ArgumentNameRegistry &)            = delete;
    ArgumentNameRegistry &operator=(const ArgumentNameRegistry &) = delete;
    ~ArgumentNameRegistry();

    // The cookie of `name`, registering a copy of it with the next cookie
    // when it is new.
    int cookie(std::string_view name);

    // The number of names registered, which is the next cookie.
    int numNames() const { return int(d_names.size()); }

    // The name of `cookie`.  Requires: 0 <= cookie < numNames().
    const std::pmr::string &name(int cookie) const { return d_names[cookie]; }

  private:
    std::pmr::map<std::pmr::string, int, std::less<>> d_cookies;
    std::pmr::vector<std::pmr::string>                d_names;
};

}  // namespace nyqt

#endif
