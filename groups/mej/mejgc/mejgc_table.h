#ifndef INCLUDED_MEJGC_TABLE
#define INCLUDED_MEJGC_TABLE

// A script-visible table or view of the data layer as other data-layer
// objects see it: its class word, the native table underneath, and its
// transaction state, which decides whether calls on the tables that depend
// on it are refused.
//
// The order of the virtual operations is binding: after those of
// `mejgc::Object`, `typeName`, `table`, `isTransactionActive`,
// `isAncestorTransactionActive`.
//
// Thread safety: the script thread.
//
//   if (auto *base = dynamic_cast<mejgc::Table *>(node->object())) {
//       std::shared_ptr<tukp::Table> t = base->table();
//   }

#include <mejgc_object.h>

#include <memory>
#include <string_view>

namespace tukp {
class Table;
}

namespace mejgc {

class Table : public Object {
  public:
    ~Table() override;

    // The class word given at construction ("FilterView", "BasicTable").
    virtual std::string_view typeName() const = 0;

    // The underlying native table (empty before it is set and after
    // disposal).
    virtual std::shared_ptr<tukp::Table> table() const = 0;

    // Whether the underlying table is inside a transaction.
    virtual bool isTransactionActive() const = 0;

    // Whether a table below this one is inside a transaction, so that this
    // one holds an event back.
    virtual bool isAncestorTransactionActive() const = 0;
};

}  // namespace mejgc

#endif
