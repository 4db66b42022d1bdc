#ifndef INCLUDED_JATX_SIMPLERESOLVER
#define INCLUDED_JATX_SIMPLERESOLVER

// The resolver of the built-in functions: a table of functions keyed by
// (upper-cased name, arity) and a table of variables keyed by upper-cased
// name, both matched without regard to ASCII letter case.
//
// A function may have one entry per arity, and the exact arity is chosen;
// an entry of arity -1 serves any count for which no fixed arity is found
// first.  A name known only for other counts answers `e_ARITY_MISMATCH`.
// The first registration of a (name, arity) wins.
//
// `defaultResolver` is the process-wide resolver holding the six built-in
// tables, made on first use under a one-time guard with the global
// allocator and destroyed at process exit.
//
// Thread safety: filling is not synchronised; once filled, a resolver is
// read-only and may be shared by any number of threads.  `defaultResolver`
// may be called from any thread.
//
//   jatx::SimpleResolver resolver(allocator);
//   resolver.addFunctions(k_TABLE, 3);
//   evaluator.bind(&resolver);

#include <jatx_functionrecord.h>
#include <jatx_resolver.h>

#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace jatx {

class SimpleResolver : public Resolver {
  public:
    // Empty tables; `basicAllocator` null: the default allocator.
    explicit SimpleResolver(kyrma::Allocator *basicAllocator = nullptr);
    SimpleResolver(const SimpleResolver &)            = delete;
    SimpleResolver &operator=(const SimpleResolver &) = delete;
    ~SimpleResolver() override;

    // Registers `handler` for `name` (any case) and `arity` (-1: any
    // count) unless that (name, arity) is registered already.
    void addFunction(std::string_view       name,
                     int                    arity,
                     const FunctionHandler &handler);

    // `addFunction` for each of the `count` records.
    void addFunctions(const FunctionRecord *records, int count);

    // Adds the six built-in tables, in their order (jatx_builtintables.h).
    void addBuiltins();

    // Registers `getter` for the variable `name` (any case) unless the name
    // is registered already.
    void addVariable(std::string_view name, const VariableGetter &getter);

    int resolveVariable(VariableGetter *getter, const char *name) override;

    int resolveFunction(FunctionHandler *handler,
                        const char      *name,
                        int              count) override;

    // The process-wide resolver of the built-in tables.
    static SimpleResolver &defaultResolver();

  private:
    struct Entry {
        std::pmr::string name;   // upper case
        int              arity;  // -1: any count
        FunctionHandler  handler;
    };

    // Names by length, then byte by byte; then arity, -1 after every other.
    struct EntryLess {
        typedef void is_transparent;

        struct Key {
            std::string_view name;
            int              arity;
        };

        static Key key(const Entry &entry) { return {entry.name, entry.arity}; }
        static Key key(const Key &key) { return key; }
        static bool less(const Key &lhs, const Key &rhs);

        template <class LHS, class RHS>
        bool operator()(const LHS &lhs, const RHS &rhs) const
        {
            return less(key(lhs), key(rhs));
        }
    };

    std::pmr::set<Entry, EntryLess>                              d_functions;
    std::pmr::unordered_map<std::pmr::string, VariableGetter>    d_variables;
    kyrma::Allocator                                            *d_allocator_p;
};

}  // namespace jatx

#endif
