#ifndef INCLUDED_MEJXA_TABLELOAN
#define INCLUDED_MEJXA_TABLELOAN

// One loan of a host's tables to a script: the table adaptors lent during
// it register here (`lend`), forget themselves when they go (`forget`),
// and are all withdrawn at once when the lender closes the loan (`close`:
// the host is about to release its tables).  An adaptor lent on a closed
// loan is withdrawn at once.  The loan refers to its adaptors without
// owning them; each adaptor keeps the loan alive through a shared pointer,
// so neither side can reach the other after it is gone.
//
// Thread safety: the script thread.
//
//   auto loan = std::make_shared<mejxa::TableLoan>();
//   adaptor->joinLoan(loan);      // lends itself
//   ...
//   loan->close();                // every adaptor: "Table is no longer valid"

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace mejxa {

// What a loan withdraws: an adaptor over a borrowed table.
class LentTable {
  public:
    virtual ~LentTable();

    // Stops using the borrowed table for good.
    virtual void withdraw() = 0;
};

class TableLoan {
  public:
    // An open loan; memory from `basicAllocator` (null: the default).
    explicit TableLoan(kyrma::Allocator *basicAllocator = nullptr);
    TableLoan(const TableLoan &)            = delete;
    TableLoan &operator=(const TableLoan &) = delete;
    ~TableLoan();

    // Registers `table` (not owned); withdraws it at once when closed.
    void lend(LentTable *table);

    // Drops `table` from the loan; unknown tables are ignored.
    void forget(LentTable *table);

    // Withdraws every registered table and closes the loan; again: nothing.
    void close();

    bool isOpen() const { return d_open; }
    int  numLent() const { return int(d_tables.size()); }

  private:
    std::pmr::vector<LentTable *> d_tables;
    bool                          d_open;
};

}  // namespace mejxa

#endif
