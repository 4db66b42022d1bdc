#ifndef INCLUDED_SQEP_BROKERMSGERRORINFO
#define INCLUDED_SQEP_BROKERMSGERRORINFO

// `ErrorInfo`: the result, status or error of the message-bus responses and
// advisories: an error class (SUCCESS by default), a code and a message.
// A sequence of sqep_brokermsgtype.h: fields by id, defaults, `reset`,
// allocator-keeping copies, the codec walk and `print`.
//
// Thread safety: a value; one thread at a time per object.
//
//   sqep_brokermsg::ErrorInfo e;
//   e.errorClass() = sqep_brokermsg::ErrorClass::e_SLOW_READER;
//   std::cout << e;  // [ errorClass = SLOW_READER errorCode = 0 ... ]

#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgtype.h>

#include <kofber_memberinfo.h>

#include <memory_resource>
#include <string>
#include <tuple>

namespace sqep_brokermsg {

// The result, status or error value of responses and advisories.
class ErrorInfo : public Sequence<ErrorInfo> {
  public:
    enum {
        e_ATTRIBUTE_ID_ERROR_CLASS   = 0,
        e_ATTRIBUTE_ID_ERROR_CODE    = 1,
        e_ATTRIBUTE_ID_ERROR_MESSAGE = 2
    };
    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ErrorInfo)

    ErrorClass::Value &errorClass() { return d_errorClass; }
    int &errorCode() { return d_errorCode; }
    std::pmr::string &errorMessage() { return d_errorMessage; }

    ErrorClass::Value errorClass() const { return d_errorClass; }
    int errorCode() const { return d_errorCode; }
    const std::pmr::string &errorMessage() const { return d_errorMessage; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_errorClass, s.d_errorCode, s.d_errorMessage);
    }

  private:
    ErrorClass::Value d_errorClass = ErrorClass::e_SUCCESS;
    int               d_errorCode = 0;
    std::pmr::string  d_errorMessage{allocator()};
};

}  // namespace sqep_brokermsg

#endif
