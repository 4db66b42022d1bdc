#include <kiva_commandlinetypeinfo.h>

kiva_CommandLineTypeInfo::kiva_CommandLineTypeInfo(
                               const kiva_CommandLineTypeInfo &original,
                               kyrma::Allocator               *basicAllocator)
: d_type(original.d_type)
, d_linkedVariable_p(original.d_linkedVariable_p)
, d_constraint(original.d_constraint)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kiva_CommandLineTypeInfo &
kiva_CommandLineTypeInfo::operator=(const kiva_CommandLineTypeInfo &rhs)
{
    if (this != &rhs) {
        d_type             = rhs.d_type;
        d_linkedVariable_p = rhs.d_linkedVariable_p;
        d_constraint       = rhs.d_constraint;
    }
    return *this;
}

kiva_CommandLineTypeInfo::~kiva_CommandLineTypeInfo() = default;

const char *kiva_CommandLineTypeInfo::typeName(int type)
{
    switch (type) {
      case konm_ElemType::CHAR:     return "A char";
      case konm_ElemType::SHORT:    return "A short";
      case konm_ElemType::INT:      return "An integer";
      case konm_ElemType::INT64:    return "A 64-bit integer";
      case konm_ElemType::FLOAT:    return "A float";
      case konm_ElemType::DOUBLE:   return "A double";
      case konm_ElemType::STRING:   return "A string";
      case konm_ElemType::DATETIME: return "A 'kont_Datetime'";
      case konm_ElemType::DATE:     return "A 'kont_Date'";
      case konm_ElemType::TIME:     return "A 'kont_Time'";
      default:                      return "An unknown type";
    }
}
