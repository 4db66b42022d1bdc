#ifndef INCLUDED_TUKP_NAMETABLERESOLVER
#define INCLUDED_TUKP_NAMETABLERESOLVER

// Finds a table by name, for the views and expressions that refer to other
// tables by name.
//
// Thread safety: the tables' thread.
//
//   kyrma::ManagedPtr<tukp::Table> table = resolver->resolveTable("prices");
//   if (!table) { return -1; }

#include <kyrma_managedptr.h>

#include <string_view>

namespace tukp {

class Table;

class NameTableResolver {
  public:
    virtual ~NameTableResolver();

    // The table known under `name`; empty when there is none.
    virtual kyrma::ManagedPtr<Table> resolveTable(std::string_view name) = 0;
};

}  // namespace tukp

#endif
