#include <zukp_contextnew.h>

#include <zukp_forwardingutil.h>

namespace zukp {

ContextNew::~ContextNew() = default;

const kemd::Datum &ContextNew::setGlobal(std::string_view    name,
                                         const kemd::Datum  &value,
                                         kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<Context *>(this), "zukp::Context::setGlobal", result,
        [&](zukt::CallContext *context) { setGlobal(context, name, value); });
}

const kemd::Datum &ContextNew::getGlobal(std::string_view    name,
                                         kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<Context *>(this), "zukp::Context::getGlobal", result,
        [&](zukt::CallContext *context) { return getGlobal(context, name); });
}

}  // namespace zukp
