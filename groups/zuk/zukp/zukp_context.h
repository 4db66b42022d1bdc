#ifndef INCLUDED_ZUKP_CONTEXT
#define INCLUDED_ZUKP_CONTEXT

// A script context: a separate global object in which scripts run and
// native code reads and writes globals (`zukp::Engine::createContext`).
// Operations come in a plain form (result holder) and a call-context form,
// as for `zukp::ScriptObject`: here the plain forms are abstract and the
// call-context forms forward to them; `zukp::ContextNew` gives the reverse
// defaults.  Dynamic code creation cannot be switched: the defaults ignore
// the setting and always answer true.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::Context> context = engine->createContext();
//   context->setGlobal(callContext, "version", kemd::Datum::createInteger(3));
//   kemd::Datum version = context->getGlobal(callContext, "version");

#include <kemd_datum.h>

#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class CallContext;
}

namespace zukp {

class Context {
  public:
    virtual ~Context();

    // Sets the global `name` to `value`.  The plain form's result is nil
    // or the error; the call-context form stores a failure in `context`.
    virtual const kemd::Datum &setGlobal(std::string_view    name,
                                         const kemd::Datum  &value,
                                         kemd::ManagedDatum *result) = 0;
    virtual void setGlobal(zukt::CallContext *context,
                           std::string_view   name,
                           const kemd::Datum &value);

    // Does nothing.
    virtual void setDynamicCodeCreationEnabled(bool enabled);

    // The value of the global `name` (undefined when never set).
    virtual const kemd::Datum &getGlobal(std::string_view    name,
                                         kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum getGlobal(zukt::CallContext *context,
                                  std::string_view   name) const;

    // True.
    virtual bool dynamicCodeCreationEnabled() const;
};

}  // namespace zukp

#endif
