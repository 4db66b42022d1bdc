#ifndef INCLUDED_KIVA_COMMANDLINECONSTRAINT
#define INCLUDED_KIVA_COMMANDLINECONSTRAINT

// The value constraints of command-line rows: each turns the text of an
// argument into a typed value stored in an element of the element model,
// and checks it against an optional predicate supplied by the application.
// `kiva_CommandLine_Constraint` is the protocol; three implementations
// derive from it directly:
//
// - `kiva_CommandLine_BoolConstraint` (flags, BOOL): the text is ignored and
//   the element becomes true.
// - `kiva_CommandLine_ScalarConstraint<T, N>` (N = CHAR .. TIME): parses the
//   text as a T, stores it, then applies the predicate to the stored value.
// - `kiva_CommandLine_ArrayConstraint<T, N>` (N = CHAR_ARRAY .. TIME_ARRAY,
//   T the scalar value type): parses the text as a T, applies the predicate
//   to it and appends it to the element's vector only when it passes.
//
// T is the element model's value type of the code (`konm_ElemValue`):
// std::pmr::string for STRING, std::pmr::vector<E> for arrays, etc.
//
// Messages: a text that does not parse writes "<type name> value was
// expected, instead of \"<text>\"" and a newline; a predicate writes its
// own complaints; an array that fails validation names the failing element
// ("The above error occurred while parsing the 3rd element of the
// vector.").  Every line is flushed.
//
// Requires: the element given to `parse`/`validate` is bound and of the
// constraint's type.  Guarantees: a failed parse leaves a scalar element
// as it was (unless the predicate rejected an already stored value) and
// appends nothing to an array.  Thread safety: constraints are immutable
// after construction; `parse` and `validate` may be called from several
// threads on distinct elements when the predicate allows it.
//
//   auto c = kiva_CommandLine_Constraint::defaultConstraint(2);   // INT
//   konm_List values;  values.appendNullElement(konm_Descriptor::forType(2));
//   c->parse(values.elemRef(0), std::cerr, "42");   // element 0 is 42

#include <konf_function.h>

#include <konm_descriptor.h>
#include <konm_elemref.h>
#include <konm_elemtype.h>

#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <vector>

class kiva_CommandLine_Constraint {
  public:
    kiva_CommandLine_Constraint() = default;
    kiva_CommandLine_Constraint(const kiva_CommandLine_Constraint &) = delete;
    kiva_CommandLine_Constraint &
    operator=(const kiva_CommandLine_Constraint &) = delete;

    virtual ~kiva_CommandLine_Constraint();

    // The element type code this constraint serves.
    virtual int type() const = 0;

    // Turns `text` (NUL-terminated) into a value stored in `element` and
    // checks it; writes any complaint to `stream`.  Returns true on
    // success.
    virtual bool parse(const konm_ElemRef &element,
                       std::ostream       &stream,
                       const char         *text) const = 0;

    // Whether the existing `value` satisfies the predicate; complaints go
    // to `stream`.
    virtual bool validate(const konm_ConstElemRef &value,
                          std::ostream            &stream) const = 0;

    // The same, with the complaint text thrown away.
    virtual bool validate(const konm_ConstElemRef &value) const;

    // The process-wide constraint with no predicate for `type` (CHAR ..
    // TIME_ARRAY and BOOL), created on first use and kept until process
    // exit; the handle never deletes it.  An empty handle for any other
    // code.
    static std::shared_ptr<kiva_CommandLine_Constraint>
    defaultConstraint(int type);

  protected:
    // Parses `text` as the scalar `type` (CHAR .. TIME) into `*value`, an
    // object of that type's value type.  On failure writes the
    // "... value was expected, instead of ..." line and returns false,
    // leaving `*value` as it was.
    static bool parseOrReport(int          type,
                              void        *value,
                              std::ostream &stream,
                              const char  *text);

    // Writes the line naming the failing element `index` (0-based) of a
    // vector.
    static void reportElement(std::ostream &stream, int index);
};

// The constraint of flags: parsing always succeeds and stores true.
class kiva_CommandLine_BoolConstraint : public kiva_CommandLine_Constraint {
  public:
    // Returns BOOL.
    int type() const override;

    // Makes `element` non-null and true; `text` is ignored.  Returns true.
    bool parse(const konm_ElemRef &element,
               std::ostream       &stream,
               const char         *text) const override;

    // Returns true.
    bool validate(const konm_ConstElemRef &value,
                  std::ostream            &stream) const override;
    using kiva_CommandLine_Constraint::validate;
};

// The constraint of a scalar row of code TYPE (CHAR .. TIME) whose value
// type is VALUE.
template <class VALUE, int TYPE>
class kiva_CommandLine_ScalarConstraint : public kiva_CommandLine_Constraint {
    static_assert(0 <= TYPE && TYPE <= konm_ElemType::TIME);

  public:
    typedef konf_Function<bool(const VALUE *, std::ostream &)> Predicate;

    // A constraint with `predicate` (may be empty: every value passes).
    explicit kiva_CommandLine_ScalarConstraint(
                                    const Predicate &predicate = Predicate())
    : d_predicate(predicate)
    {
    }

    // Returns TYPE.
    int type() const override { return TYPE; }

    // Parses `text`; on success stores the value in `element` (making it
    // non-null) and returns the result of validating it.
    bool parse(const konm_ElemRef &element,
               std::ostream       &stream,
               const char         *text) const override
    {
        VALUE value{};
        if (!parseOrReport(TYPE, &value, stream, text)) {
            return false;                                             // RETURN
        }
        *static_cast<VALUE *>(element.makeNonNull()) = value;
        return validate(element, stream);
    }

    // True without a predicate, else the predicate's verdict.
    bool validate(const konm_ConstElemRef &value,
                  std::ostream            &stream) const override
    {
        return !d_predicate
            || d_predicate(static_cast<const VALUE *>(value.data()), stream);
    }
    using kiva_CommandLine_Constraint::validate;

  private:
    Predicate d_predicate;
};

// The constraint of an array row of code TYPE (CHAR_ARRAY .. TIME_ARRAY)
// whose elements are of the scalar value type VALUE; the predicate applies
// to each element.
template <class VALUE, int TYPE>
class kiva_CommandLine_ArrayConstraint : public kiva_CommandLine_Constraint {
    static_assert(konm_ElemType::CHAR_ARRAY <= TYPE
                  && TYPE <= konm_ElemType::TIME_ARRAY);

  public:
    typedef konf_Function<bool(const VALUE *, std::ostream &)> Predicate;
    typedef std::pmr::vector<VALUE>                            Array;

    // A constraint with `predicate` (may be empty: every value passes).
    explicit kiva_CommandLine_ArrayConstraint(
                                    const Predicate &predicate = Predicate())
    : d_predicate(predicate)
    {
    }

    // Returns TYPE.
    int type() const override { return TYPE; }

    // Parses `text` as one element; when it parses and passes the
    // predicate, appends it to the vector in `element` (a null element
    // first becomes an empty, non-null vector).
    bool parse(const konm_ElemRef &element,
               std::ostream       &stream,
               const char         *text) const override
    {
        const int scalarType =
                          konm_Descriptor::forScalarBase(TYPE)->type();
        VALUE value{};
        if (!parseOrReport(scalarType, &value, stream, text)) {
            return false;                                             // RETURN
        }
        if (d_predicate && !d_predicate(&value, stream)) {
            return false;                                             // RETURN
        }
        if (element.isNull()) {
            element.descriptor()->makeUnset(element.data());
        }
        static_cast<Array *>(element.makeNonNull())->push_back(value);
        return true;
    }

    // True without a predicate; else the predicate on each element in
    // order, naming the first that fails.
    bool validate(const konm_ConstElemRef &value,
                  std::ostream            &stream) const override
    {
        if (!d_predicate) {
            return true;                                              // RETURN
        }
        const Array &array = *static_cast<const Array *>(value.data());
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (!d_predicate(&array[i], stream)) {
                reportElement(stream, static_cast<int>(i));
                return false;                                         // RETURN
            }
        }
        return true;
    }
    using kiva_CommandLine_Constraint::validate;

  private:
    Predicate d_predicate;
};

#endif
