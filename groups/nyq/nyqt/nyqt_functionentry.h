#ifndef INCLUDED_NYQT_FUNCTIONENTRY
#define INCLUDED_NYQT_FUNCTIONENTRY

// One recorded function as a reader of an archive knows it from a function
// registration: its name, its function type number (nyqt_functiontype.h)
// and its cookie.
//
// Thread safety: a value; one thread at a time.
//
//   nyqt::FunctionEntry entry(3, "insertRows", FunctionType::e_PROFILER);

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class FunctionEntry {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    FunctionEntry(int                   cookie,
                  std::string_view      name,
                  int                   type,
                  const allocator_type &allocator = allocator_type());
    FunctionEntry(const FunctionEntry  &original,
                  const allocator_type &allocator = allocator_type());

    int              cookie() const { return d_cookie; }
    std::string_view name() const { return d_name; }
    int              type() const { return d_type; }

    friend bool operator==(const FunctionEntry &, const FunctionEntry &) =
                                                                      default;

  private:
    std::pmr::string d_name;
    int              d_type;
    int              d_cookie;
};

}  // namespace nyqt

#endif
