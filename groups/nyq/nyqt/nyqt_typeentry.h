#ifndef INCLUDED_NYQT_TYPEENTRY
#define INCLUDED_NYQT_TYPEENTRY

// One recorded type as a reader of an archive groups it: the name of a
// CONSTRUCTOR registration and the table of the functions recorded for
// it (empty at first; the script-side reader fills it).
//
// Thread safety: a value; one thread at a time.
//
//   nyqt::TypeEntry type("DataLayer", allocator);
//   type.functions().add(2, "insertRows", nyqt::FunctionType::e_PROFILER);

#include <nyqt_functiontable.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class TypeEntry {
  public:
    explicit TypeEntry(std::string_view  name,
                       kyrma::Allocator *allocator = nullptr);
    TypeEntry(const TypeEntry &original, kyrma::Allocator *allocator = nullptr);
    TypeEntry &operator=(const TypeEntry &rhs) = default;

    std::string_view     name() const { return d_name; }
    FunctionTable       &functions() { return d_functions; }
    const FunctionTable &functions() const { return d_functions; }

  private:
    std::pmr::string d_name;
    FunctionTable    d_functions;
};

}  // namespace nyqt

#endif
