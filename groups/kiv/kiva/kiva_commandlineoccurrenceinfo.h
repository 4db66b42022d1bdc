#ifndef INCLUDED_KIVA_COMMANDLINEOCCURRENCEINFO
#define INCLUDED_KIVA_COMMANDLINEOCCURRENCEINFO

// The occurrence part of a command-line row: whether the row must be given,
// whether it is hidden, and its default value.  The default value is a list
// of the element model holding no element (no default) or one element of
// the row's type; a row with a default value is optional.  A flag must not
// have a default, and non-options must not be hidden: the command line
// rejects such tables when it validates them.
//
// Guarantees: a plain, allocator-aware value.  Thread safety: distinct
// objects on distinct threads.
//
//   kiva_CommandLineOccurrenceInfo required(
//                               kiva_CommandLineOccurrenceInfo::e_REQUIRED);
//   kiva_CommandLineOccurrenceInfo withDefault("default.config");
//   kiva_CommandLineOccurrenceInfo port(55777);   // an INT default

#include <kiva_commandlinetypeinfo.h>

#include <konm_descriptor.h>
#include <konm_list.h>

namespace kyrma { class Allocator; }

class kiva_CommandLineOccurrenceInfo {
  public:
    enum OccurrenceType {
        e_REQUIRED,   // must be given
        e_OPTIONAL,   // may be omitted
        e_HIDDEN      // may be omitted, and is hidden
    };

    // Optional, not hidden, no default value.
    explicit kiva_CommandLineOccurrenceInfo(
                                   kyrma::Allocator *basicAllocator = nullptr);

    // A row of `type`, with no default value.
    kiva_CommandLineOccurrenceInfo(OccurrenceType    type,
                                   kyrma::Allocator *basicAllocator = nullptr);

    // Optional, not hidden, with the STRING default `defaultValue`.
    kiva_CommandLineOccurrenceInfo(const char       *defaultValue,
                                   kyrma::Allocator *basicAllocator = nullptr);

    // Optional, not hidden, with the default `defaultValue` of the element
    // type of `T` (any linked-variable type of kiva_CommandLineTypeInfo).
    template <class T>
        requires requires { kiva_CommandLineTypeTraits<T>::k_TYPE; }
    explicit kiva_CommandLineOccurrenceInfo(
                                   const T          &defaultValue,
                                   kyrma::Allocator *basicAllocator = nullptr)
    : d_isRequired(false)
    , d_isHidden(false)
    , d_defaultValue(basicAllocator)
    {
        const int type = kiva_CommandLineTypeTraits<T>::k_TYPE;
        d_defaultValue.appendElement(&defaultValue,
                                     konm_Descriptor::forType(type));
    }

    // A copy of `original` (flags, and the default value element by
    // element).
    kiva_CommandLineOccurrenceInfo(
                              const kiva_CommandLineOccurrenceInfo &original,
                              kyrma::Allocator *basicAllocator = nullptr);

    kiva_CommandLineOccurrenceInfo &
    operator=(const kiva_CommandLineOccurrenceInfo &rhs);

    ~kiva_CommandLineOccurrenceInfo();

    bool isRequired() const { return d_isRequired; }
    bool isHidden() const { return d_isHidden; }

    // Whether there is a default value.
    bool hasDefaultValue() const { return d_defaultValue.length() > 0; }

    // The default value: a list of no element or one.
    const konm_List &defaultValue() const { return d_defaultValue; }

    kyrma::Allocator *allocator() const { return d_defaultValue.allocator(); }

  private:
    bool      d_isRequired;
    bool      d_isHidden;
    konm_List d_defaultValue;
};

#endif
