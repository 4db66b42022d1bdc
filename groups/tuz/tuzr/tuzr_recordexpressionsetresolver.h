#ifndef INCLUDED_TUZR_RECORDEXPRESSIONSETRESOLVER
#define INCLUDED_TUZR_RECORDEXPRESSIONSETRESOLVER

// The protocol through which a user of a record expression set supplies
// names computed from the record: `resolve` answers, for a name it knows,
// an accessor that writes the name's value for a given record.  No virtual
// destructor: the set never owns a resolver.
//
// Thread safety: one thread, the set's.

#include <functional>
#include <string_view>

namespace kemd {
class ManagedDatum;
}

namespace tuzr {

class RecordExpressionRecord;

class RecordExpressionSetResolver {
  public:
    typedef std::function<void(kemd::ManagedDatum           *result,
                               const RecordExpressionRecord *record)>
        RecordAccessor;

    // True with `*accessor` filled when `name` is known; false otherwise.
    virtual bool resolve(RecordAccessor *accessor, std::string_view name) = 0;

  protected:
    ~RecordExpressionSetResolver() = default;
};

}  // namespace tuzr

#endif
