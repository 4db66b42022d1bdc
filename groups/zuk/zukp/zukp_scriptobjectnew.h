#ifndef INCLUDED_ZUKP_SCRIPTOBJECTNEW
#define INCLUDED_ZUKP_SCRIPTOBJECTNEW

// The base of new script-object implementations: `zukp::ScriptObject` with
// plain forms that forward to the call-context forms (a call context over
// a 512-byte stack arena; the outcome stored in the holder: the error as a
// new ERROR datum, or a deep copy of the result, both in the holder's
// allocator).  An implementation overrides the call-context forms, `kind`
// and `hostedObject`; callers may still use either form.
//
// Thread safety: the script thread only.
//
//   class JsObject : public zukp::ScriptObjectNew {
//       kemd::Datum getField(zukt::CallContext *c, std::string_view n) override;
//       using zukp::ScriptObjectNew::getField;   ...   };

#include <zukp_scriptobject.h>

namespace zukp {

class ScriptObjectNew : public ScriptObject {
  public:
    ~ScriptObjectNew() override;

    using ScriptObject::call;
    using ScriptObject::fieldNames;
    using ScriptObject::getElement;
    using ScriptObject::getField;
    using ScriptObject::hasField;
    using ScriptObject::numberOfElements;
    using ScriptObject::setElement;
    using ScriptObject::setField;

    const kemd::Datum &call(ScriptObject       *thisObject,
                            const kemd::Datum  *arguments,
                            int                 numArguments,
                            kemd::ManagedDatum *result) override;
    const kemd::Datum &setElement(int                 index,
                                  const kemd::Datum  &value,
                                  kemd::ManagedDatum *result) override;
    const kemd::Datum &setField(std::string_view    name,
                                const kemd::Datum  &value,
                                kemd::ManagedDatum *result) override;
    const kemd::Datum &getField(std::string_view    name,
                                kemd::ManagedDatum *result) override;
    const kemd::Datum &getElement(int index, kemd::ManagedDatum *result)
                                                                    override;
    const kemd::Datum &hasField(std::string_view    name,
                                kemd::ManagedDatum *result) override;

    // The result is nil, or the error.
    const kemd::Datum &fieldNames(std::pmr::vector<std::pmr::string> *names,
                                  kemd::ManagedDatum *result) override;
    const kemd::Datum &numberOfElements(kemd::ManagedDatum *result) override;
};

}  // namespace zukp

#endif
