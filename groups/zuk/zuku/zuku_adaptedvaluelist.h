#ifndef INCLUDED_ZUKU_ADAPTEDVALUELIST
#define INCLUDED_ZUKU_ADAPTEDVALUELIST

// The typed list of the converted arguments of one bound call: for a
// native parameter list `TypeList<P1, ..., PN>`, an `AdaptedValueList`
// holds one element per parameter, each converted from a script argument
// by `zuku::ArgumentConverter` (zuku_argumentconverter.h) for the
// parameter's storage type (a `const T &` parameter is stored as a T, a
// `std::string_view` stays a view into the argument datum, a
// `const kemd::Datum &` is a shallow copy of the argument datum).
//
// The rules every bound call keeps:
// - injection: when P1 is `kemd::ManagedDatum *` (the call's result slot)
//   or `zukt::CallContext *` (the call context), element 1 is that pointer,
//   given at construction, and converts nothing;
// - numbering: converted elements take the script arguments in order from
//   argument 0, skipping the injected element; arguments beyond the list
//   are ignored, and one missing reads as the script value undefined;
// - order: elements convert in list order; when one fails its
//   `zukt::ConversionException` propagates after the elements already made
//   are destroyed; elements are destroyed from the last to the first.
// `CallUtil_Signature` gives the parameter list and the result type of a
// function pointer, a member function pointer or a function object with
// one call operator.
//
// No V8 header here: every adapter includes this through zuku_callutil.h.
//
// Requires: the argument datums (and what they refer to) outlive the list;
// the allocator (the call context's) outlives it.  Thread safety: a value
// on one invoker's stack; the script thread.
//
//   zuku::AdaptedValueList<zuku::TypeList<kemd::ManagedDatum *, int>>
//       list(&result, args.data(), args.count(), context->allocator());
//   list.apply([](kemd::ManagedDatum *slot, int value) { ... });

#include <zuku_argumentconverter.h>
#include <zuku_reader.h>

#include <zukt_scriptvalue.h>

#include <kemd_datum.h>

#include <new>
#include <type_traits>
#include <utility>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace zukt {
class CallContext;
}

namespace zuku {

// A list of native parameter types.
template <class... TYPES>
struct TypeList {
    static constexpr int k_SIZE = int(sizeof...(TYPES));
};

// Whether a first parameter of type TYPE is injected rather than converted.
template <class TYPE>
struct AdaptedValueList_IsInjected : std::false_type {
};
template <>
struct AdaptedValueList_IsInjected<kemd::ManagedDatum *> : std::true_type {
};
template <>
struct AdaptedValueList_IsInjected<zukt::CallContext *> : std::true_type {
};

// The storage type of a parameter of type PARAM.
template <class PARAM>
using AdaptedValueList_Storage =
    std::remove_cv_t<std::remove_reference_t<PARAM>>;

// One converted element: a TYPE made by its converter from argument
// `index`.
template <class TYPE>
class AdaptedValueList_Element {
  public:
    AdaptedValueList_Element(int                index,
                             const kemd::Datum *arguments,
                             int                count,
                             kyrma::Allocator  *allocator)
    {
        const kemd::Datum *argument = index < count
                                          ? arguments + index
                                          : &zukt::ScriptValue::undefined();
        if constexpr (std::is_same_v<TYPE, int>) {
            // The int converter's first case, the commonest argument of
            // all, taken here without a call.
            if (argument->type() == kemd::Datum::e_INTEGER) {
                ::new (d_buffer) int(argument->theInteger());
                return;
            }
        }
        ArgumentConverter<TYPE>::convert(d_buffer, index, argument,
                                         allocator);
    }

    AdaptedValueList_Element(const AdaptedValueList_Element &) = delete;
    AdaptedValueList_Element &operator=(const AdaptedValueList_Element &) =
                                                                       delete;

    ~AdaptedValueList_Element() { value().~TYPE(); }

    TYPE &value()
    {
        return *std::launder(reinterpret_cast<TYPE *>(d_buffer));
    }

  private:
    alignas(TYPE) unsigned char d_buffer[sizeof(TYPE)];
};

// The converted elements from argument ARGUMENT on; members are made in
// declaration order (the head first) and destroyed in reverse.
template <int ARGUMENT, class... PARAMS>
class AdaptedValueList_Chain;

template <int ARGUMENT>
class AdaptedValueList_Chain<ARGUMENT> {
  public:
    AdaptedValueList_Chain(const kemd::Datum *, int, kyrma::Allocator *) {}

    // Calls `function` with the elements gathered so far.
    template <class FUNCTION, class... DONE>
    decltype(auto) apply(FUNCTION &&function, DONE &&...done)
    {
        return std::forward<FUNCTION>(function)(std::forward<DONE>(done)...);
    }
};

template <int ARGUMENT, class HEAD, class... REST>
class AdaptedValueList_Chain<ARGUMENT, HEAD, REST...> {
  public:
    AdaptedValueList_Chain(const kemd::Datum *arguments,
                           int                count,
                           kyrma::Allocator  *allocator)
    : d_head(ARGUMENT, arguments, count, allocator)
    , d_rest(arguments, count, allocator)
    {
    }

    // A by-value parameter receives its element moved, a reference
    // parameter the element itself.
    template <class FUNCTION, class... DONE>
    decltype(auto) apply(FUNCTION &&function, DONE &&...done)
    {
        return d_rest.apply(std::forward<FUNCTION>(function),
                            std::forward<DONE>(done)...,
                            static_cast<HEAD &&>(d_head.value()));
    }

    AdaptedValueList_Element<AdaptedValueList_Storage<HEAD>> &head()
    {
        return d_head;
    }

  private:
    AdaptedValueList_Element<AdaptedValueList_Storage<HEAD>> d_head;
    AdaptedValueList_Chain<ARGUMENT + 1, REST...>            d_rest;
};

// The list with (INJECT) or without an injected first element.
template <bool INJECT, class... PARAMS>
class AdaptedValueList_Body;

template <class... PARAMS>
class AdaptedValueList_Body<false, PARAMS...> {
  public:
    typedef std::nullptr_t Injected;

    AdaptedValueList_Body(Injected,
                          const kemd::Datum *arguments,
                          int                count,
                          kyrma::Allocator  *allocator)
    : d_elements(arguments, count, allocator)
    {
    }

    template <class FUNCTION>
    decltype(auto) apply(FUNCTION &&function)
    {
        return d_elements.apply(std::forward<FUNCTION>(function));
    }

  private:
    AdaptedValueList_Chain<0, PARAMS...> d_elements;
};

template <class FIRST, class... REST>
class AdaptedValueList_Body<true, FIRST, REST...> {
  public:
    typedef FIRST Injected;

    AdaptedValueList_Body(Injected           injected,
                          const kemd::Datum *arguments,
                          int                count,
                          kyrma::Allocator  *allocator)
    : d_injected(injected)
    , d_elements(arguments, count, allocator)
    {
    }

    template <class FUNCTION>
    decltype(auto) apply(FUNCTION &&function)
    {
        return d_elements.apply(std::forward<FUNCTION>(function), d_injected);
    }

  private:
    FIRST                              d_injected;
    AdaptedValueList_Chain<0, REST...> d_elements;
};

template <class LIST>
struct AdaptedValueList_Injects : std::false_type {
};
template <class FIRST, class... REST>
struct AdaptedValueList_Injects<TypeList<FIRST, REST...>>
: AdaptedValueList_IsInjected<FIRST> {
};

template <class LIST>
class AdaptedValueList;

template <class... PARAMS>
class AdaptedValueList<TypeList<PARAMS...>>
: public AdaptedValueList_Body<
      AdaptedValueList_Injects<TypeList<PARAMS...>>::value,
      PARAMS...> {
    typedef AdaptedValueList_Body<
        AdaptedValueList_Injects<TypeList<PARAMS...>>::value,
        PARAMS...>
        Base;

  public:
    // Whether element 1 is injected, and its type (`std::nullptr_t` when
    // none is).
    static constexpr bool k_INJECTS =
                      AdaptedValueList_Injects<TypeList<PARAMS...>>::value;
    typedef typename Base::Injected Injected;

    // Stores `injected` as element 1 when the list injects one, then
    // converts every other element from the `count` argument datums at
    // `arguments` with `allocator`.  A conversion failure propagates as
    // `zukt::ConversionException`, the elements made so far destroyed.
    AdaptedValueList(Injected           injected,
                     const kemd::Datum *arguments,
                     int                count,
                     kyrma::Allocator  *allocator)
    : Base(injected, arguments, count, allocator)
    {
    }

    AdaptedValueList(const AdaptedValueList &)            = delete;
    AdaptedValueList &operator=(const AdaptedValueList &) = delete;

    // Calls `function` with the elements in order and returns what it
    // returns.  By-value elements are moved out: call it once.
    using Base::apply;
};

// ---- signatures of callables

template <class RESULT, class LIST>
struct CallUtil_SignatureBase {
    typedef RESULT Result;
    typedef LIST   Parameters;
};

template <class CALLABLE>
struct CallUtil_Signature
: CallUtil_Signature<decltype(&CALLABLE::operator())> {
};

template <class RESULT, class... PARAMS>
struct CallUtil_Signature<RESULT (*)(PARAMS...)>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
};
template <class RESULT, class... PARAMS>
struct CallUtil_Signature<RESULT (*)(PARAMS...) noexcept>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
};
template <class RESULT, class... PARAMS>
struct CallUtil_Signature<RESULT(PARAMS...)>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
};
template <class RESULT, class CLASS, class... PARAMS>
struct CallUtil_Signature<RESULT (CLASS::*)(PARAMS...)>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
    typedef CLASS Class;
};
template <class RESULT, class CLASS, class... PARAMS>
struct CallUtil_Signature<RESULT (CLASS::*)(PARAMS...) const>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
    typedef const CLASS Class;
};
template <class RESULT, class CLASS, class... PARAMS>
struct CallUtil_Signature<RESULT (CLASS::*)(PARAMS...) noexcept>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
    typedef CLASS Class;
};
template <class RESULT, class CLASS, class... PARAMS>
struct CallUtil_Signature<RESULT (CLASS::*)(PARAMS...) const noexcept>
: CallUtil_SignatureBase<RESULT, TypeList<PARAMS...>> {
    typedef const CLASS Class;
};

}  // namespace zuku

#endif
