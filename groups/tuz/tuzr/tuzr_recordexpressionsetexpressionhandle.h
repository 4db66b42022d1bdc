#ifndef INCLUDED_TUZR_RECORDEXPRESSIONSETEXPRESSIONHANDLE
#define INCLUDED_TUZR_RECORDEXPRESSIONSETEXPRESSIONHANDLE

// One expression of a record expression set as its users see it: the
// value for the current record, the columns it reads and the names it
// uses.  Name lists are NUL-terminated texts inside the compiled
// expressions, valid while the set lives; they are sorted without regard
// to ASCII case, the first of names differing only in case kept.
//
// Slots: [0] destructor, [1] `value`, [2] `columns`, [3]
// `namedExpressions`, [4] `variables`, [5] `externalNames`.
//
// Thread safety: one thread, the set's.

#include <vector>

namespace kemd {
class Datum;
}

namespace tuzr {

class RecordExpressionSetExpressionHandle {
  public:
    typedef std::vector<const char *> Names;

    virtual ~RecordExpressionSetExpressionHandle();

    // The value for the current record, computed at most once per record.
    virtual const kemd::Datum &value() = 0;

    // The column indices the expression reads, ascending.
    virtual const std::vector<int> &columns() const = 0;

    // The named expressions it uses, followed through named expressions.
    virtual void namedExpressions(Names *names) const = 0;

    // The variables of the set it uses, the same way.
    virtual void variables(Names *names) const = 0;

    // The variable names the set does not define itself (worksheet names,
    // resolver names, names resolving to nothing); no function names.
    virtual void externalNames(Names *names) const = 0;
};

}  // namespace tuzr

#endif
