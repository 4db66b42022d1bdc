#ifndef INCLUDED_KIVA_COMMANDLINETYPEINFO
#define INCLUDED_KIVA_COMMANDLINETYPEINFO

// The type part of a command-line row: the element type code of the value
// the row takes, the application variable that receives it after a
// successful parse (the linked variable, may be null), and the constraint
// that parses and checks the argument text.
//
// The type code follows from the linked variable's C++ type, which must be
// the element model's value type of that code:
//
//   bool (BOOL, a flag), char, short, int, std::int64_t, float, double,
//   std::pmr::string, kemt::Datetime, kemt::Date, kemt::Time (CHAR ..
//   TIME), and std::pmr::vector of any of these but bool (CHAR_ARRAY ..
//   TIME_ARRAY).
//
// Any other type does not compile.  Without a predicate a type info shares
// the process-wide default constraint of its code; with one it owns a
// constraint (allocated from its allocator) whose predicate receives each
// parsed value (each element, for arrays) and a stream for complaints.
// Flags take no predicate.
//
// Guarantees: a plain value; copies share the constraint.  Thread safety:
// distinct objects on distinct threads; the first type infos must be built
// before several threads build more (start-up), since the default
// constraints are created on first use.
//
//   int port = 55777;
//   kiva_CommandLineTypeInfo portType(&port);
//   kiva_CommandLineTypeInfo evenType(&port,
//       [](const int *v, std::ostream &s) {
//           return *v % 2 == 0 || !(s << "odd" << std::endl); });

#include <kiva_commandlineconstraint.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>

#include <kyrma_defaultallocator.h>

#include <konm_elemtype.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

// The type code, scalar value type, predicate and constraint of each
// supported linked-variable type T (`kiva_CommandLineTypeTraits<T>`).
template <class T>
struct kiva_CommandLineTypeTraits;

template <class VALUE, int TYPE>
struct kiva_CommandLineScalarTraits {
    static constexpr int k_TYPE = TYPE;
    typedef VALUE                                            ScalarType;
    typedef kiva_CommandLine_ScalarConstraint<VALUE, TYPE>   Constraint;
    typedef typename Constraint::Predicate                   Predicate;
};

template <class VALUE, int TYPE>
struct kiva_CommandLineArrayTraits {
    static constexpr int k_TYPE = TYPE;
    typedef VALUE                                            ScalarType;
    typedef kiva_CommandLine_ArrayConstraint<VALUE, TYPE>    Constraint;
    typedef typename Constraint::Predicate                   Predicate;
};

template <>
struct kiva_CommandLineTypeTraits<bool> {
    static constexpr int k_TYPE = konm_ElemType::BOOL;
};

#define KIVA_COMMANDLINE_TYPE(VALUE, TYPE)                                   \
    template <>                                                              \
    struct kiva_CommandLineTypeTraits<VALUE>                                 \
    : kiva_CommandLineScalarTraits<VALUE, konm_ElemType::TYPE> {             \
    };                                                                       \
    template <>                                                              \
    struct kiva_CommandLineTypeTraits<std::pmr::vector<VALUE>>               \
    : kiva_CommandLineArrayTraits<VALUE, konm_ElemType::TYPE##_ARRAY> {      \
    }

KIVA_COMMANDLINE_TYPE(char, CHAR);
KIVA_COMMANDLINE_TYPE(short, SHORT);
KIVA_COMMANDLINE_TYPE(int, INT);
KIVA_COMMANDLINE_TYPE(std::int64_t, INT64);
KIVA_COMMANDLINE_TYPE(float, FLOAT);
KIVA_COMMANDLINE_TYPE(double, DOUBLE);
KIVA_COMMANDLINE_TYPE(std::pmr::string, STRING);
KIVA_COMMANDLINE_TYPE(kemt::Datetime, DATETIME);
KIVA_COMMANDLINE_TYPE(kemt::Date, DATE);
KIVA_COMMANDLINE_TYPE(kemt::Time, TIME);

#undef KIVA_COMMANDLINE_TYPE

class kiva_CommandLineTypeInfo {
  public:
    typedef std::shared_ptr<kiva_CommandLine_Constraint> ConstraintHandle;

    // A row of the type of `*variable` (see above), linked to `variable`
    // (null: the value is only parsed and checked), with the default
    // constraint of its type.
    template <class T>
    explicit kiva_CommandLineTypeInfo(T                *variable,
                                      kyrma::Allocator *basicAllocator
                                                                   = nullptr)
    : d_type(kiva_CommandLineTypeTraits<T>::k_TYPE)
    , d_linkedVariable_p(variable)
    , d_constraint(kiva_CommandLine_Constraint::defaultConstraint(d_type))
    , d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
    {
    }

    // The same, with a constraint of its own that applies `predicate` to
    // every parsed value (to each element for arrays).  Not for flags.
    template <class T>
    kiva_CommandLineTypeInfo(
        T                                                       *variable,
        const typename kiva_CommandLineTypeTraits<T>::Predicate &predicate,
        kyrma::Allocator                                        *basicAllocator
                                                                    = nullptr)
    : d_type(kiva_CommandLineTypeTraits<T>::k_TYPE)
    , d_linkedVariable_p(variable)
    , d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
    {
        typedef typename kiva_CommandLineTypeTraits<T>::Constraint Constraint;
        typedef std::pmr::polymorphic_allocator<Constraint> Allocator;
        d_constraint = std::allocate_shared<Constraint>(
                                         Allocator(d_allocator_p), predicate);
    }

    // A copy of `original` that shares its constraint.
    kiva_CommandLineTypeInfo(const kiva_CommandLineTypeInfo &original,
                             kyrma::Allocator *basicAllocator = nullptr);

    // Copies the type code, linked variable and constraint handle of
    // `rhs`; keeps this object's allocator.
    kiva_CommandLineTypeInfo &operator=(const kiva_CommandLineTypeInfo &rhs);

    ~kiva_CommandLineTypeInfo();

    // The element type code (CHAR .. TIME_ARRAY or BOOL).
    int type() const { return d_type; }

    // The linked variable (a pointer to the value type of `type()`), or
    // null.
    void *linkedVariable() const { return d_linkedVariable_p; }

    // A further shared handle to the constraint (never empty).
    ConstraintHandle constraint() const { return d_constraint; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The text naming a value of scalar `type` in messages: "A char",
    // "A short", "An integer", "A 64-bit integer", "A float", "A double",
    // "A string", "A 'kont_Datetime'", "A 'kont_Date'", "A 'kont_Time'",
    // and "An unknown type" for every other code.  Static storage.
    static const char *typeName(int type);

  private:
    int               d_type;
    void             *d_linkedVariable_p;
    ConstraintHandle  d_constraint;
    kyrma::Allocator *d_allocator_p;
};

#endif
