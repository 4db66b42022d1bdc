#ifndef INCLUDED_MEJM_CONTEXTBINDING
#define INCLUDED_MEJM_CONTEXTBINDING

// How the members of the script class "DatamodelContext" are bound: the
// argument kinds they take, their converters, the 32 native signatures,
// and the one binder and invoker that every signature instantiates.
//
// A member is a function `R f(DatamodelContext *, [holder,] args...)`.  Its
// script call (`invoke`):
// 1. 'this' resolves to the context behind the script object (a disposed
//    context gives DISPOSED_OBJECT); none: unless an error is already
//    pending, the bad-'this' error naming "class mejm::DatamodelContext";
//    nothing converts, nothing runs;
// 2. signatures with an error holder get a null `kemd::ManagedDatum` over
//    the call context's allocator as their first native argument;
// 3. the arguments convert in order into a `zuku::AdaptedValueList` (a
//    missing one reads as undefined, extra ones are ignored); the first
//    failure is the call's error ("<message> from <path>") and the member
//    does not run;
// 4. the result: a made script object as a script-object datum (null for
//    none), the holder's value copied into the call context's allocator,
//    or null; an error result, then an error in the holder, becomes the
//    call's error (code, and message when it has one) and null is
//    returned, so a factory that made an object and reported an error
//    hands none to the script.
// Only `zukt::ConversionException` is caught.  Members without a holder
// (S3, S25, S27, S30 to S32) report no errors of their own.
//
// The data-layer protocols that arguments convert to are reached through
// `ContextArgumentTypes`; the test broker argument is the script class
// "MoqTestBroker" itself (`mejmoq::MoqTestBrokerAdapter`).  Converters name
// the wanted class by its printable name ("class mejgc::Table *"), fixed
// here, never taken from the compiler.
//
// Thread safety: the script thread; invokers keep no state.
//
//   blueprint->addMethod("getVersion",
//                        mejm::ContextBinding::bind(&getVersion));

#include <mejgc_datasource.h>
#include <mejgc_environmentfactory.h>
#include <mejgc_model.h>
#include <mejgc_object.h>
#include <mejgc_table.h>
#include <mejp_statisticsclient.h>
#include <mejt_modeloptions.h>
#include <mejt_subscriptionidentity.h>

#include <a_moqme_brokeroptions.h>

#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_nativefunction.h>
#include <zuku_adaptedvaluelist.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace mejmoq {
class MoqTestBrokerAdapter;
}
namespace zukp {
class ScriptObject;
}

namespace mejm {

class DatamodelContext;

// An optional script value: undefined and null give none; anything else
// is kept as it is (the argument's datum, not a copy).
struct OptionalValue {
    bool        d_given = false;
    kemd::Datum d_value = kemd::Datum::createNull();
};

// An optional string argument: undefined and null give none, a string its
// text (a view into the argument), anything else the object type error
// (code -1) naming "string".
struct OptionalText : std::optional<std::string_view> {
    using std::optional<std::string_view>::optional;
};

// The native types of the argument kinds.
struct ContextArgumentTypes {
    typedef mejgc::Model                  Model;
    typedef mejgc::Table                  Table;
    typedef mejgc::EnvironmentFactory     EnvironmentFactory;
    typedef mejgc::DataSource             DataSource;
    typedef mejmoq::MoqTestBrokerAdapter  TestBroker;
    typedef mejp::StatisticsClient        StatisticsClient;
    // The two optional records of "Model": undefined and null give none,
    // anything else is read by the record's reader.
    typedef std::optional<mejt::SubscriptionIdentity> SubscriptionIdentity;
    typedef std::optional<mejt::ModelOptions>         ModelOptions;
};

// Printable names of the classes in texts (the wrong-'this' and the object
// type errors).
struct ContextTypeNames {
    static constexpr std::string_view k_CONTEXT = "class mejm::DatamodelContext";
    static constexpr std::string_view k_MODEL   = "class mejgc::Model *";
    static constexpr std::string_view k_TABLE   = "class mejgc::Table *";
    static constexpr std::string_view k_ENVIRONMENT_FACTORY =
                                            "class mejgc::EnvironmentFactory *";
    static constexpr std::string_view k_DATA_SOURCE = "class mejgc::DataSource *";
    static constexpr std::string_view k_TEST_BROKER =
                                        "class mejmoq::MoqTestBrokerAdapter *";
};

// ---- the 32 native signatures

namespace ContextSignature {

typedef ContextArgumentTypes                   T;
typedef kyrma::ManagedPtr<zukp::ScriptObject>  Made;
typedef kemd::ManagedDatum                     Holder;
typedef DatamodelContext                       Context;
typedef std::string_view                       Text;
typedef zukp::ScriptObject                     Object;
typedef const std::pmr::vector<std::pmr::string> &Texts;

typedef Made (*S1)(Context *, Holder *, T::Model *, Text, T::Table *, Object *,
                   T::EnvironmentFactory *);
typedef Made (*S2)(Context *, Holder *, T::Model *, Text, Object *, Object *);
typedef Made (*S3)(Context *);
typedef Made (*S4)(Context *, Holder *, T::Model *, Text, Object *);
typedef Made (*S5)(Context *, Holder *, T::Model *, Text);
typedef Made (*S6)(Context *, Holder *, T::Model *, Text, T::Table *);
typedef Made (*S7)(Context *, Holder *, T::Model *, Text, T::Table *,
                   T::Table *);
typedef Made (*S8)(Context *, Holder *, T::Model *, Text,
                   T::EnvironmentFactory *);
typedef Made (*S9)(Context *, Holder *, T::DataSource *);
typedef Made (*S10)(Context *, Holder *, T::Model *, Text,
                    const a_moqme::BrokerOptions &);
typedef Made (*S11)(Context *, Holder *, const a_moqme::BrokerOptions &);
typedef Made (*S12)(Context *, Holder *, T::TestBroker *, Object *);
typedef Made (*S13)(Context *, Holder *, Object *, bool);
typedef Made (*S14)(Context *, Holder *, T::Model *, Text, T::Table *,
                    T::EnvironmentFactory *);
typedef Made (*S15)(Context *, Holder *, T::Model *, Text, T::Table *, Text);
typedef Made (*S16)(Context *, Holder *, T::Model *, Text,
                    OptionalText);
typedef Made (*S17)(Context *, Holder *, Text, T::EnvironmentFactory *,
                    const T::SubscriptionIdentity &, const T::ModelOptions &);
typedef Made (*S18)(Context *, Holder *, T::Model *, Text, T::Table *,
                    Object *);
typedef Made (*S19)(Context *, Holder *, T::Model *, Text,
                    const OptionalValue &);
typedef Made (*S20)(Context *, Holder *);
typedef Made (*S21)(Context *, Holder *, T::Model *, Text, T::Table *,
                    const OptionalValue &);
typedef Made (*S22)(Context *, Holder *, T::Model *, Text, T::Table *, int);
typedef Made (*S23)(Context *, Holder *, T::Model *, Text, T::Table *, int,
                    Texts);
typedef Made (*S24)(Context *, Holder *, T::Model *, Text,
                    std::optional<T::Table *>);
typedef void (*S25)(Context *, Text, Text);
typedef const kemd::Datum &(*S26)(Context *, Holder *, Text, Text);
typedef void (*S27)(Context *);
typedef const kemd::Datum &(*S28)(Context *, Holder *);
typedef const kemd::Datum &(*S29)(Context *, Holder *, Text);
typedef void (*S30)(Context *, Text);
typedef void (*S31)(Context *, Object *);
typedef void (*S32)(Context *, bool);

template <class... TYPES>
struct List {
};
typedef List<S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14,
             S15, S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27,
             S28, S29, S30, S31, S32>
    All;

template <class FUNCTION, int INDEX, class LIST>
struct LabelOf;
template <class FUNCTION, int INDEX>
struct LabelOf<FUNCTION, INDEX, List<>> {
    static constexpr int value = 0;
};
template <class FUNCTION, int INDEX, class HEAD, class... REST>
struct LabelOf<FUNCTION, INDEX, List<HEAD, REST...>> {
    static constexpr int value =
        std::is_same_v<FUNCTION, HEAD>
            ? INDEX
            : LabelOf<FUNCTION, INDEX + 1, List<REST...>>::value;
};

// The label (1 to 32) of the signature FUNCTION, 0 for any other type.
template <class FUNCTION>
inline constexpr int k_LABEL = LabelOf<FUNCTION, 1, All>::value;

}  // namespace ContextSignature

// ---- binder and invoker

struct ContextBinding {
    // The context behind `object` (see the class comment, step 1).
    static DatamodelContext *resolveThis(zukt::CallContext  *context,
                                         zukp::ScriptObject *object);

    // The script function of the member `function`; its signature must be
    // one of the 32.
    template <class FUNCTION>
    static zukt::NativeFunction bind(FUNCTION function);

    // The script call of `function` (the class comment's steps).
    template <class RESULT, class... PARAMS>
    static kemd::Datum invoke(RESULT (*function)(DatamodelContext *, PARAMS...),
                              zukp::ScriptObject   *thisObject,
                              zukt::CallContext    *context,
                              const zukt::CallArgs &arguments);
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class FUNCTION>
zukt::NativeFunction ContextBinding::bind(FUNCTION function)
{
    static_assert(ContextSignature::k_LABEL<FUNCTION> != 0,
                  "a context member has one of the 32 signatures");
    return [function](zukp::ScriptObject   *thisObject,
                      zukt::CallContext    *context,
                      const zukt::CallArgs &arguments) {
        return invoke(function, thisObject, context, arguments);
    };
}

template <class RESULT, class... PARAMS>
kemd::Datum ContextBinding::invoke(
                           RESULT (*function)(DatamodelContext *, PARAMS...),
                           zukp::ScriptObject   *thisObject,
                           zukt::CallContext    *context,
                           const zukt::CallArgs &arguments)
{
    typedef zuku::AdaptedValueList<zuku::TypeList<PARAMS...>> ArgumentList;
    constexpr bool k_HOLDER =
        std::is_same_v<typename ArgumentList::Injected, kemd::ManagedDatum *>;

    DatamodelContext *self = resolveThis(context, thisObject);
    if (!self) {
        if (!context->hasError()) {
            zuku::CallUtil::setBadThisError(context, ContextTypeNames::k_CONTEXT);
        }
        return kemd::Datum::createNull();
    }
    // Declared before the list, so destroyed after it.
    kemd::ManagedDatum  holder(context->allocator());
    kemd::ManagedDatum *slot = k_HOLDER ? &holder : nullptr;
    try {
        typename ArgumentList::Injected injected{};
        if constexpr (k_HOLDER) {
            injected = slot;
        }
        ArgumentList list(injected, arguments.data(), arguments.count(),
                          context->allocator());
        const kemd::Datum value =
            zuku::CallUtil::callAndWrap<RESULT>(context, [&]() -> RESULT {
                return list.apply([&](auto &&...converted) -> RESULT {
                    return function(
                        self, std::forward<decltype(converted)>(converted)...);
                });
            });
        return zuku::CallUtil::checkResult<RESULT>(context, slot, value);
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionError(context, exception);
        return kemd::Datum::createNull();
    }
}

}  // namespace mejm

// ---- converters of the argument kinds

namespace zuku {

template <>
struct ArgumentConverter<mejgc::Model *> {
    static mejgc::Model **convert(void *, int, const kemd::Datum *,
                                            kyrma::Allocator *);
};
template <>
struct ArgumentConverter<mejgc::Table *> {
    static mejgc::Table **convert(void *, int, const kemd::Datum *,
                                            kyrma::Allocator *);
};
template <>
struct ArgumentConverter<mejgc::EnvironmentFactory *> {
    static mejgc::EnvironmentFactory **convert(void *,
                                                         int,
                                                         const kemd::Datum *,
                                                         kyrma::Allocator *);
};
template <>
struct ArgumentConverter<mejgc::DataSource *> {
    static mejgc::DataSource **convert(void *,
                                                 int,
                                                 const kemd::Datum *,
                                                 kyrma::Allocator *);
};
template <>
struct ArgumentConverter<mejmoq::MoqTestBrokerAdapter *> {
    static mejmoq::MoqTestBrokerAdapter **convert(void *,
                                                  int,
                                                  const kemd::Datum *,
                                                  kyrma::Allocator *);
};

// Undefined and null: none; anything else as the table converter (its
// error names "class mejgc::Table *").
template <>
struct ArgumentConverter<std::optional<mejgc::Table *>> {
    static std::optional<mejgc::Table *> *convert(void *, int,
                                                  const kemd::Datum *,
                                                  kyrma::Allocator *);
};

// Undefined and null: none; anything else is read by the record's reader
// (its errors, with their paths).
template <>
struct ArgumentConverter<std::optional<mejt::ModelOptions>> {
    static std::optional<mejt::ModelOptions> *convert(void *, int,
                                                      const kemd::Datum *,
                                                      kyrma::Allocator *);
};
template <>
struct ArgumentConverter<std::optional<mejt::SubscriptionIdentity>> {
    static std::optional<mejt::SubscriptionIdentity> *convert(
                        void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<mejm::OptionalText> {
    static mejm::OptionalText *convert(void *, int, const kemd::Datum *,
                                       kyrma::Allocator *);
};

// Undefined and null: none; anything else: the value itself.  Never fails.
template <>
struct ArgumentConverter<mejm::OptionalValue> {
    static mejm::OptionalValue *convert(void *, int, const kemd::Datum *,
                                        kyrma::Allocator *);
};

// A string is the machine override; any other value is read as an object
// whose "machineOverride" and "zoneId", when not undefined, are strings
// (the reader's errors, with their paths, otherwise).
template <>
struct ArgumentConverter<a_moqme::BrokerOptions> {
    static a_moqme::BrokerOptions *convert(void *, int, const kemd::Datum *,
                                           kyrma::Allocator *);
};

}  // namespace zuku

#endif
