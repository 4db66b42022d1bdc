/*
 * Supplies the predicate-free constraints by type code, and the reporting helpers that the scalar
 * and array templates share. A run-time code passes through a switch to a template instantiation,
 * whose single static object comes back in a non-owning handle. Reading the text is left to
 * kiva_CommandLine; the code here adds the complaint when that fails.
 */
#include <kiva_commandlineconstraint.h>

#include <kiva_commandline.h>
#include <kiva_commandlinetypeinfo.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

namespace {

typedef std::shared_ptr<kiva_CommandLine_Constraint> Handle;

// A handle that shares no ownership: the default constraints are static
// objects that outlive every handle and must never be deleted through one.
template <class CONSTRAINT>
Handle unowned()
{
    // One object exists per CONSTRAINT type, built on the first call; the language runs this
    // initialization once even when several threads arrive together.
    static CONSTRAINT s_constraint;
    // Aliasing an empty shared_ptr gives a handle that is non-null yet has a use count of 0, so
    // dropping the last copy deletes nothing.
    return Handle(std::shared_ptr<void>(), &s_constraint);
}

template <int TYPE>
Handle scalar()
{
    return unowned<kiva_CommandLine_ScalarConstraint<
                                typename konm_ElemValue<TYPE>::Type, TYPE>>();
}

template <int TYPE>
Handle array()
{
    // The constraint is parameterized on the element, not on the vector: INT_ARRAY maps to a
    // vector of int, so VALUE becomes int.
    typedef typename konm_ElemValue<TYPE>::Type Array;
    return unowned<
        kiva_CommandLine_ArrayConstraint<typename Array::value_type, TYPE>>();
}

}  // namespace

kiva_CommandLine_Constraint::~kiva_CommandLine_Constraint() = default;

bool kiva_CommandLine_Constraint::validate(
                                         const konm_ConstElemRef &value) const
{
    // Dispatches to the two-argument virtual, so a derived class need only implement that one; its
    // complaints vanish with this local stream.
    std::ostringstream discarded;
    return validate(value, discarded);
}

Handle kiva_CommandLine_Constraint::defaultConstraint(int type)
{
    typedef konm_ElemType T;
    switch (type) {
      case T::CHAR:           return scalar<T::CHAR>();
      case T::SHORT:          return scalar<T::SHORT>();
      case T::INT:            return scalar<T::INT>();
      case T::INT64:          return scalar<T::INT64>();
      case T::FLOAT:          return scalar<T::FLOAT>();
      case T::DOUBLE:         return scalar<T::DOUBLE>();
      case T::STRING:         return scalar<T::STRING>();
      case T::DATETIME:       return scalar<T::DATETIME>();
      case T::DATE:           return scalar<T::DATE>();
      case T::TIME:           return scalar<T::TIME>();
      case T::CHAR_ARRAY:     return array<T::CHAR_ARRAY>();
      case T::SHORT_ARRAY:    return array<T::SHORT_ARRAY>();
      case T::INT_ARRAY:      return array<T::INT_ARRAY>();
      case T::INT64_ARRAY:    return array<T::INT64_ARRAY>();
      case T::FLOAT_ARRAY:    return array<T::FLOAT_ARRAY>();
      case T::DOUBLE_ARRAY:   return array<T::DOUBLE_ARRAY>();
      case T::STRING_ARRAY:   return array<T::STRING_ARRAY>();
      case T::DATETIME_ARRAY: return array<T::DATETIME_ARRAY>();
      case T::DATE_ARRAY:     return array<T::DATE_ARRAY>();
      case T::TIME_ARRAY:     return array<T::TIME_ARRAY>();
      case T::BOOL:
        return unowned<kiva_CommandLine_BoolConstraint>();
      // Callers must test for this empty handle before dereferencing it.
      default:                return Handle();
    }
}

bool kiva_CommandLine_Constraint::parseOrReport(int           type,
                                                void         *value,
                                                std::ostream &stream,
                                                const char   *text)
{
    // Nothing is written on success. Array constraints pass the scalar code here, so a bad
    // INT_ARRAY element is reported as an integer.
    if (kiva_CommandLine::parseValue(type, text, value)) {
        return true;                                                  // RETURN
    }
    stream << kiva_CommandLineTypeInfo::typeName(type)
           << " value was expected, instead of \"" << text << '"'
           << std::endl;
    return false;
}

void kiva_CommandLine_Constraint::reportElement(std::ostream &stream,
                                                int           index)
{
    stream << "The above error occurred while parsing the ";
    // The index is handed over 0-based and printed 1-based: 10 comes out as "11th".
    kiva_CommandLine::printOrdinal(stream, index);
    stream << " element of the vector." << std::endl;
}

int kiva_CommandLine_BoolConstraint::type() const
{
    return konm_ElemType::BOOL;
}

bool kiva_CommandLine_BoolConstraint::parse(const konm_ElemRef &element,
                                            std::ostream &,
                                            const char *) const
{
    *static_cast<bool *>(element.makeNonNull()) = true;
    return true;
}

// The value is never read, so a null element passes too.
bool kiva_CommandLine_BoolConstraint::validate(const konm_ConstElemRef &,
                                               std::ostream &) const
{
    return true;
}
