/*
 * Turns a std::type_info into a readable type name and returns a view of it. Calls go to one
 * process-wide table that demangles a type on first request, under a mutex, and reuses the stored
 * text afterwards.
 */
#include <zuku_typenameutil.h>

#include <kyrma_defaultallocator.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <new>
#include <memory_resource>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace zuku {
namespace {

// __cxa_demangle returns memory from malloc, which must go back through free, not delete.
struct FreeDeleter {
    void operator()(char *text) const { std::free(text); }
};

// The names made so far, in the global allocator (process lifetime).
class NameTable {
  public:
    NameTable()
    : d_names(kyrma::DefaultAllocator::orGlobal(nullptr))
    {}

    std::string_view name(const std::type_info &type)
    {
        const std::lock_guard<std::mutex> guard(d_mutex);
        auto found = d_names.find(std::type_index(type));
        if (found == d_names.end()) {
            found = d_names.emplace(std::type_index(type), demangle(type))
                        .first;
        }
        // The view stays valid after unlocking: entries are never erased or changed, and rehashing
        // an unordered_map does not move its elements.
        return found->second;
    }

  private:
    static std::string demangle(const std::type_info &type)
    {
        int status = 0;
        const std::unique_ptr<char, FreeDeleter> readable(
            abi::__cxa_demangle(type.name(), nullptr, nullptr, &status));
        // Falls back to the mangled name when demangling fails.
        return std::string(status == 0 && readable ? readable.get()
                                                   : type.name());
    }

    std::mutex d_mutex;
    std::pmr::unordered_map<std::type_index, std::pmr::string> d_names;
};

}  // namespace

std::string_view TypeNameUtil::name(const std::type_info &type)
{
    // Never destroyed: names may be asked for during static destruction.
    static NameTable *const s_table = new (
        kyrma::DefaultAllocator::orGlobal(nullptr)->allocate(sizeof(NameTable)))
        NameTable;
    return s_table->name(type);
}

}  // namespace zuku
