#include <zuki_factoryutil.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <mefs_memoutstream.h>

#include <kemma_localsequentialallocator.h>

namespace zuki {

void FactoryUtil::setConstructionError(zukt::CallContext *context,
                                       std::string_view   typeName)
{
    kemma::LocalSequentialAllocator<128> arena(context->allocator());
    mefs::MemOutStream                   stream(&arena);
    stream << "Failed to construct object of type '" << typeName << '\'';
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, stream.str());
}

}  // namespace zuki
