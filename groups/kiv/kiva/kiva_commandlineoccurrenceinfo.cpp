#include <kiva_commandlineoccurrenceinfo.h>

#include <konm_elemtype.h>

#include <memory_resource>
#include <string>

kiva_CommandLineOccurrenceInfo::kiva_CommandLineOccurrenceInfo(
                                              kyrma::Allocator *basicAllocator)
: d_isRequired(false)
, d_isHidden(false)
, d_defaultValue(basicAllocator)
{
}

kiva_CommandLineOccurrenceInfo::kiva_CommandLineOccurrenceInfo(
                                              OccurrenceType    type,
                                              kyrma::Allocator *basicAllocator)
: d_isRequired(e_REQUIRED == type)
, d_isHidden(e_HIDDEN == type)
, d_defaultValue(basicAllocator)
{
}

kiva_CommandLineOccurrenceInfo::kiva_CommandLineOccurrenceInfo(
                                              const char       *defaultValue,
                                              kyrma::Allocator *basicAllocator)
: d_isRequired(false)
, d_isHidden(false)
, d_defaultValue(basicAllocator)
{
    const std::pmr::string text(defaultValue ? defaultValue : "",
                                d_defaultValue.allocator());
    d_defaultValue.appendElement(
                            &text,
                            konm_Descriptor::forType(konm_ElemType::STRING));
}

kiva_CommandLineOccurrenceInfo::kiva_CommandLineOccurrenceInfo(
                         const kiva_CommandLineOccurrenceInfo &original,
                         kyrma::Allocator                     *basicAllocator)
: d_isRequired(original.d_isRequired)
, d_isHidden(original.d_isHidden)
, d_defaultValue(original.d_defaultValue, basicAllocator)
{
}

kiva_CommandLineOccurrenceInfo &kiva_CommandLineOccurrenceInfo::operator=(
                                     const kiva_CommandLineOccurrenceInfo &rhs)
{
    d_isRequired   = rhs.d_isRequired;
    d_isHidden     = rhs.d_isHidden;
    d_defaultValue = rhs.d_defaultValue;
    return *this;
}

kiva_CommandLineOccurrenceInfo::~kiva_CommandLineOccurrenceInfo() = default;
