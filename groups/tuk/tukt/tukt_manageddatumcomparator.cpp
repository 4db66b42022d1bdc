/*
 * Comparator objects that unwrap two managed datums and pass them to the shared ordering
 * functions, so that an order can be picked at run time by number. The factory turns a type number
 * into one of four classes. In each class lessThan and compare reach their answer by separate
 * calls, so a change to an order has to be made on both paths to keep them in agreement.
 */
#include <tukt_manageddatumcomparator.h>

#include <tukt_comparatorutil.h>
#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace tukt {
namespace {

int strictThreeWay(const kemd::Datum &lhs, const kemd::Datum &rhs)
{
    return ComparatorUtil::compareStrict(lhs, rhs);
}

// Both sides must be strings: a text against a number or a null is left to the strict order, even
// in a caseless comparator.
bool bothTexts(const kemd::ManagedDatum &lhs, const kemd::ManagedDatum &rhs)
{
    return lhs.datum().type() == kemd::Datum::e_STRING
           && rhs.datum().type() == kemd::Datum::e_STRING;
}

}  // namespace

ManagedDatumComparator::~ManagedDatumComparator() = default;

kyrma::ManagedPtr<ManagedDatumComparator>
ManagedDatumComparator::create(int type, kyrma::Allocator *allocator)
{
    // The type is a plain int, so numbers that name no order get here too; 7, for example, falls
    // to the default and yields a strict comparator.
    switch (type) {
      case e_NUMERICAL:
        return kyrma::ManagedPtrUtil::make<NumericalComparator>(allocator);
      case e_LEXICOGRAPHICAL:
        return kyrma::ManagedPtrUtil::make<LexicographicalComparator>(
            allocator, false);
      case e_ABSOLUTE_NUMERICAL:
        return kyrma::ManagedPtrUtil::make<AbsoluteNumericalComparator>(
            allocator);
      default:
        return kyrma::ManagedPtrUtil::make<StrictComparator>(allocator);
    }
}

bool StrictComparator::lessThan(const kemd::ManagedDatum &lhs,
                                const kemd::ManagedDatum &rhs) const
{
    return DatumOrderingVisitor::lessThan(lhs.datum(), rhs.datum());
}

int StrictComparator::compare(const kemd::ManagedDatum &lhs,
                              const kemd::ManagedDatum &rhs) const
{
    return strictThreeWay(lhs.datum(), rhs.datum());
}

bool NumericalComparator::lessThan(const kemd::ManagedDatum &lhs,
                                   const kemd::ManagedDatum &rhs) const
{
    // The last argument chooses signed values (false) or magnitudes (true); it is the only
    // difference from the absolute comparator's call.
    return ComparatorUtil::numericalLess(lhs.datum(), rhs.datum(), false);
}

int NumericalComparator::compare(const kemd::ManagedDatum &lhs,
                                 const kemd::ManagedDatum &rhs) const
{
    return ComparatorUtil::compareNumerical(lhs.datum(), rhs.datum());
}

bool AbsoluteNumericalComparator::lessThan(const kemd::ManagedDatum &lhs,
                                           const kemd::ManagedDatum &rhs) const
{
    return ComparatorUtil::numericalLess(lhs.datum(), rhs.datum(), true);
}

int AbsoluteNumericalComparator::compare(const kemd::ManagedDatum &lhs,
                                         const kemd::ManagedDatum &rhs) const
{
    return ComparatorUtil::compareAbsoluteNumerical(lhs.datum(), rhs.datum());
}

bool LexicographicalComparator::lessThan(const kemd::ManagedDatum &lhs,
                                         const kemd::ManagedDatum &rhs) const
{
    // Caseless, "ABC" and "abc" compare as 0, so neither is less than the other.
    if (!d_caseSensitive && bothTexts(lhs, rhs)) {
        return ComparatorUtil::compareLexicographical(lhs.datum(), rhs.datum())
               < 0;
    }
    return DatumOrderingVisitor::lessThan(lhs.datum(), rhs.datum());
}

int LexicographicalComparator::compare(const kemd::ManagedDatum &lhs,
                                       const kemd::ManagedDatum &rhs) const
{
    // The same condition as in lessThan. If the two differed, a pair could be less by one method
    // and equal by the other.
    if (!d_caseSensitive && bothTexts(lhs, rhs)) {
        return ComparatorUtil::compareLexicographical(lhs.datum(), rhs.datum());
    }
    return strictThreeWay(lhs.datum(), rhs.datum());
}

}  // namespace tukt
