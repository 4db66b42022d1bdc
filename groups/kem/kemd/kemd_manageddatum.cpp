/*
 * Gives a datum a single owner that remembers the allocator to destroy it with. Copying clones
 * into the holder's own allocator, while moving hands the value over and leaves a null datum
 * behind. Replacement stores the new value first and destroys the old one afterwards.
 */
#include <kemd_manageddatum.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace kemd {
namespace {

// Holds a datum taken out of a holder until it is destroyed, so that the
// holder already has its new value whatever destruction does.
class Replaced {
  public:
    Replaced(const Datum &datum, kyrma::Allocator *allocator)
    : d_datum(datum)
    , d_allocator_p(allocator)
    {}
    // A copy would destroy the same datum a second time.
    Replaced(const Replaced &) = delete;
    Replaced &operator=(const Replaced &) = delete;
    ~Replaced() { Datum::destroy(d_datum, d_allocator_p); }

  private:
    Datum             d_datum;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace

ManagedDatum::ManagedDatum(const ManagedDatum &original,
                           kyrma::Allocator   *basicAllocator)
: d_datum(Datum::createNull())
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_datum = Datum::clone(original.d_datum, d_allocator_p);
}

ManagedDatum::ManagedDatum(ManagedDatum &&original) noexcept
: d_datum(original.d_datum)
, d_allocator_p(original.d_allocator_p)
{
    original.d_datum = Datum::createNull();
}

ManagedDatum &ManagedDatum::operator=(const ManagedDatum &rhs)
{
    assign(rhs.d_datum);
    return *this;
}

ManagedDatum &ManagedDatum::operator=(ManagedDatum &&rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // A value can change hands only between holders with the same allocator, since the holder
    // later destroys it with its own. Otherwise `rhs` is copied and keeps its value.
    if (d_allocator_p == rhs.d_allocator_p) {
        adopt(rhs.release());
    }
    else {
        assign(rhs.d_datum);
    }
    return *this;
}

void ManagedDatum::adoptOwner(const Datum &datum)
{
    // Adopting the holder's own datum would otherwise destroy the value it goes on holding.
    if (&datum == &d_datum) {
        return;
    }
    Replaced previous(d_datum, d_allocator_p);
    d_datum = datum;
}

std::ostream &operator<<(std::ostream &stream, const ManagedDatum &datum)
{
    return datum.print(stream, 0, -1);
}

}  // namespace kemd
