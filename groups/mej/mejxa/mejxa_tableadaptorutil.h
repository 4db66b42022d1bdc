#ifndef INCLUDED_MEJXA_TABLEADAPTORUTIL
#define INCLUDED_MEJXA_TABLEADAPTORUTIL

// What the algorithm table adaptors and the host wrapper share:
// - the failure of a call on a withdrawn loan: UNSPECIFIED_ERROR (1)
//   "Table is no longer valid", in a result holder (`setNoLongerValid`) or
//   in the call context (`setNoLongerValidError`);
// - `guardInheritedMembers`: wraps every method and accessor already in a
//   class description so that, on an adaptor of class CLASS whose
//   `isValid()` is false, it fails with that text before the inherited
//   member runs (so no inherited member reaches a table the host
//   released).  The identity members that never touch the table
//   ("typeName", "name", "nodeId", "objectType", "guid", "model") are left
//   as they are.  Run it after the inherited members are registered and
//   before the adaptor's own guarded members replace their entries.
//
// Thread safety: the script thread.
//
//   mejpi::TablePartialImp::registerScriptMethods(blueprint);
//   mejxa::TableAdaptorUtil::guardInheritedMembers<ReaderTableAdaptor>(blueprint);
//   blueprint->addMethod("getValue", ...);   // the class's own guard

#include <mejpi_tableadapters.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class ManagedDatum;
}

namespace mejxa {

struct TableAdaptorUtil {
    static constexpr const char k_NO_LONGER_VALID[] = "Table is no longer valid";

    // `*result` := UNSPECIFIED_ERROR "Table is no longer valid".
    static void setNoLongerValid(kemd::ManagedDatum *result);

    // The same error stored in the call context.
    static void setNoLongerValidError(zukt::CallContext *context);

    // Whether the member `name` is one of the identity members left
    // unguarded.
    static bool isIdentityMember(std::string_view name);

    // See above.
    template <class CLASS>
    static void guardInheritedMembers(zukt::Blueprint *blueprint);

    // The reading members of the adaptor class CLASS, in this order:
    // "getValue", "columnName", "columnIndex", "columnExists" (methods),
    // "rows", "columns" (read-only).
    template <class CLASS>
    static void registerReadMembers(zukt::Blueprint *blueprint);

  private:
    // The adaptor of class CLASS behind `self` when it is withdrawn.
    template <class CLASS>
    static bool isWithdrawn(zukp::ScriptObject *self)
    {
        if (!self) {
            return false;
        }
        const CLASS *adaptor = dynamic_cast<const CLASS *>(self->hostedObject());
        return adaptor && !adaptor->isValid();
    }
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class CLASS>
void TableAdaptorUtil::registerReadMembers(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters A;
    blueprint->addMethod("getValue", A::bindMethod(&CLASS::getValue));
    blueprint->addMethod("columnName", A::bindMethod(&CLASS::columnName));
    blueprint->addMethod("columnIndex", A::bindMethod(&CLASS::columnIndex));
    blueprint->addMethod("columnExists", A::bindMethod(&CLASS::columnExists));
    blueprint->addAccessorProperty("rows", A::bindGetter(&CLASS::rows));
    blueprint->addAccessorProperty("columns", A::bindGetter(&CLASS::columns));
}

template <class CLASS>
void TableAdaptorUtil::guardInheritedMembers(zukt::Blueprint *blueprint)
{
    typedef zukt::Blueprint::Entry Entry;
    struct Member {
        std::string             name;
        int                     kind;
        zukt::NativeFunction    method;
        zukt::Blueprint::Getter getter;
        zukt::Blueprint::Setter setter;
    };
    // Copied out first: adding replaces entries of the map being read.
    std::vector<Member> members;
    for (const auto &item : blueprint->entries()) {
        const Entry &entry = item.second;
        if (isIdentityMember(item.first) ||
            (entry.kind() != Entry::e_METHOD &&
             entry.kind() != Entry::e_ACCESSOR)) {
            continue;
        }
        members.push_back(Member{std::string(item.first), entry.kind(),
                                 entry.method(), entry.getter(),
                                 entry.setter()});
    }
    for (Member &member : members) {
        if (member.kind == Entry::e_METHOD) {
            blueprint->addMethod(
                member.name,
                [method = std::move(member.method)](
                    zukp::ScriptObject *self, zukt::CallContext *context,
                    const zukt::CallArgs &arguments) -> kemd::Datum {
                    if (isWithdrawn<CLASS>(self)) {
                        setNoLongerValidError(context);
                        return kemd::Datum::createNull();
                    }
                    return method(self, context, arguments);
                });
            continue;
        }
        zukt::Blueprint::Getter getter;
        zukt::Blueprint::Setter setter;
        if (member.getter) {
            getter = [inner = std::move(member.getter)](
                         zukp::ScriptObject *self,
                         zukt::CallContext  *context) -> kemd::Datum {
                if (isWithdrawn<CLASS>(self)) {
                    setNoLongerValidError(context);
                    return kemd::Datum::createNull();
                }
                return inner(self, context);
            };
        }
        if (member.setter) {
            setter = [inner = std::move(member.setter)](
                         zukp::ScriptObject *self, zukt::CallContext *context,
                         const kemd::Datum &value) {
                if (isWithdrawn<CLASS>(self)) {
                    setNoLongerValidError(context);
                    return;
                }
                inner(self, context, value);
            };
        }
        blueprint->addAccessorProperty(member.name, getter, setter);
    }
}

}  // namespace mejxa

#endif
