#include <mejxa_tableloan.h>

#include <gtest/gtest.h>

#include <memory>

namespace mejxa_tableloan_t {
namespace {

// A lent table that counts its withdrawals and forgets itself on the way
// out, as the adaptors do.
struct Lent : mejxa::LentTable {
    std::shared_ptr<mejxa::TableLoan> loan;
    int                               withdrawals = 0;
    ~Lent() override
    {
        if (loan) {
            loan->forget(this);
        }
    }
    void withdraw() override { ++withdrawals; }
};

TEST(TableLoanTest, CloseWithdrawsEveryLentTableOnce)
{
    auto loan = std::make_shared<mejxa::TableLoan>();
    Lent a, b;
    a.loan = b.loan = loan;
    loan->lend(&a);
    loan->lend(&b);
    EXPECT_EQ(2, loan->numLent());
    loan->close();
    loan->close();
    EXPECT_FALSE(loan->isOpen());
    EXPECT_EQ(1, a.withdrawals);
    EXPECT_EQ(1, b.withdrawals);
    EXPECT_EQ(0, loan->numLent());
}

TEST(TableLoanTest, ATableThatWentIsNotWithdrawn)
{
    auto loan = std::make_shared<mejxa::TableLoan>();
    Lent kept;
    kept.loan = loan;
    loan->lend(&kept);
    {
        Lent gone;
        gone.loan = loan;
        loan->lend(&gone);
    }
    EXPECT_EQ(1, loan->numLent());
    loan->close();  // would touch freed memory if `gone` were still listed
    EXPECT_EQ(1, kept.withdrawals);
}

TEST(TableLoanTest, LendingOnAClosedLoanWithdrawsAtOnce)
{
    auto loan = std::make_shared<mejxa::TableLoan>();
    loan->close();
    Lent late;
    loan->lend(&late);
    EXPECT_EQ(1, late.withdrawals);
    EXPECT_EQ(0, loan->numLent());
    loan->lend(nullptr);
}

}  // namespace
}  // namespace mejxa_tableloan_t
