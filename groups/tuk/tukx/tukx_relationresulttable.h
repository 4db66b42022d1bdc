#ifndef INCLUDED_TUKX_RELATIONRESULTTABLE
#define INCLUDED_TUKX_RELATIONRESULTTABLE

// The result of a relational server for one row: a short list of values
// (for a join: row numbers of the matching partner rows).  Results are
// owned by their server, shared by every row that evaluates to them and
// kept alive by the references the callers of `evaluate` hold; callers
// never destroy them.
//
// Thread safety: the script thread only.
//
//   for (int p = 0; p < result->numRows(); ++p) {
//       const kemd::Datum *value = result->value(&holder, p, selector);
//   }

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tukx {

class RelationResultTable {
  public:
    virtual ~RelationResultTable();

    // The number of entries.
    virtual int numRows() const = 0;

    // Entry `position` (in [0, numRows()), not checked).  `holder` serves
    // as storage for a table that must build the value; `selector` is what
    // `evaluate` wrote for the caller.
    virtual const kemd::Datum *value(kemd::ManagedDatum *holder,
                                     int                 position,
                                     int                 selector) const = 0;
};

}  // namespace tukx

#endif
