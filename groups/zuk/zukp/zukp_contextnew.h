#ifndef INCLUDED_ZUKP_CONTEXTNEW
#define INCLUDED_ZUKP_CONTEXTNEW

// The base of new context implementations: `zukp::Context` with plain
// forms that forward to the call-context forms (see
// zukp_scriptobjectnew.h for how the outcome travels).  An implementation
// overrides the call-context `setGlobal` and `getGlobal`.
//
// Thread safety: the script thread only.
//
//   class JsContext : public zukp::ContextNew {
//       void setGlobal(zukt::CallContext *, std::string_view, const kemd::Datum &) override;
//       kemd::Datum getGlobal(zukt::CallContext *, std::string_view) const override;  };

#include <zukp_context.h>

namespace zukp {

class ContextNew : public Context {
  public:
    ~ContextNew() override;

    using Context::getGlobal;
    using Context::setGlobal;

    // The result is nil, or the error.
    const kemd::Datum &setGlobal(std::string_view    name,
                                 const kemd::Datum  &value,
                                 kemd::ManagedDatum *result) override;
    const kemd::Datum &getGlobal(std::string_view    name,
                                 kemd::ManagedDatum *result) override;
};

}  // namespace zukp

#endif
