#ifndef INCLUDED_TUZR_RECORDEXPRESSIONRECORD
#define INCLUDED_TUZR_RECORDEXPRESSIONRECORD

// The row a record expression set evaluates against.  The set never reads
// tables itself: it asks the current record for a column's value by index.
// A record either returns a value it keeps (table storage) or writes the
// value into the caller's scratch holder and returns that holder's datum;
// callers accept both.
//
// Slots: [0] destructor, [1] `getValue`.
//
// Thread safety: one thread, that of the table or row read.

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tuzr {

class RecordExpressionRecord {
  public:
    virtual ~RecordExpressionRecord();

    // The value of column `index`; `scratch` (its allocator serves the
    // value) may receive it.
    virtual const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                        int                 index) const = 0;
};

}  // namespace tuzr

#endif
