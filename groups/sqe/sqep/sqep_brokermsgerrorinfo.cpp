#include <sqep_brokermsgerrorinfo.h>

#include <sqep_brokermsgprint.h>

namespace sqep_brokermsg {

const kofber::MemberInfo ErrorInfo::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "errorClass", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "errorCode", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "errorMessage", TypeUtil::k_MODE_TEXT),
};

}  // namespace sqep_brokermsg

// The bases are instantiated here once for every type of this file.
template class kofgen::Sequence<sqep_brokermsg::ErrorInfo>;
