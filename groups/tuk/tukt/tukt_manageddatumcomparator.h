#ifndef INCLUDED_TUKT_MANAGEDDATUMCOMPARATOR
#define INCLUDED_TUKT_MANAGEDDATUMCOMPARATOR

// The comparator objects that first-generation sort criteria own, one per
// order of tukt_comparatorutil.h, with the same answers as its functions:
// `StrictComparator`, `NumericalComparator`, `AbsoluteNumericalComparator`
// and `LexicographicalComparator` (caseless for two texts unless made
// case-sensitive, then exactly strict).  Only the datums of the arguments
// are read; their allocators play no part.
//
// The orders are not strict weak orders (see tukt_comparatorutil.h): sort
// with a merge sort that reads each comparison once, never `std::sort`.
//
// Stateless: one object may serve any number of comparisons, on any thread.
//
//   kyrma::ManagedPtr<tukt::ManagedDatumComparator> comparator =
//       tukt::ManagedDatumComparator::create(tukt::e_NUMERICAL, allocator);
//   int order = comparator->compare(a, b);

#include <kyrma_managedptr.h>

namespace kemd {
class ManagedDatum;
}

namespace tukt {

class ManagedDatumComparator {
  public:
    virtual ~ManagedDatumComparator();

    // Whether `lhs` comes strictly before `rhs`.
    virtual bool lessThan(const kemd::ManagedDatum &lhs,
                          const kemd::ManagedDatum &rhs) const = 0;

    // -1, 0 or +1.
    virtual int compare(const kemd::ManagedDatum &lhs,
                        const kemd::ManagedDatum &rhs) const = 0;

    // The comparator of comparator type `type` (strict for any value not
    // listed; the lexicographical one caseless), made in `allocator`.
    static kyrma::ManagedPtr<ManagedDatumComparator>
    create(int type, kyrma::Allocator *allocator);
};

class StrictComparator : public ManagedDatumComparator {
  public:
    bool lessThan(const kemd::ManagedDatum &lhs,
                  const kemd::ManagedDatum &rhs) const override;
    int  compare(const kemd::ManagedDatum &lhs,
                 const kemd::ManagedDatum &rhs) const override;
};

class NumericalComparator : public ManagedDatumComparator {
  public:
    bool lessThan(const kemd::ManagedDatum &lhs,
                  const kemd::ManagedDatum &rhs) const override;
    int  compare(const kemd::ManagedDatum &lhs,
                 const kemd::ManagedDatum &rhs) const override;
};

class AbsoluteNumericalComparator : public ManagedDatumComparator {
  public:
    bool lessThan(const kemd::ManagedDatum &lhs,
                  const kemd::ManagedDatum &rhs) const override;
    int  compare(const kemd::ManagedDatum &lhs,
                 const kemd::ManagedDatum &rhs) const override;
};

class LexicographicalComparator : public ManagedDatumComparator {
  public:
    explicit LexicographicalComparator(bool caseSensitive = false)
    : d_caseSensitive(caseSensitive)
    {}

    bool lessThan(const kemd::ManagedDatum &lhs,
                  const kemd::ManagedDatum &rhs) const override;
    int  compare(const kemd::ManagedDatum &lhs,
                 const kemd::ManagedDatum &rhs) const override;

    bool isCaseSensitive() const { return d_caseSensitive; }

  private:
    bool d_caseSensitive;
};

}  // namespace tukt

#endif
