#include <zukp_context.h>

#include <zukp_forwardingutil.h>

namespace zukp {

Context::~Context() = default;

void Context::setGlobal(zukt::CallContext *context,
                        std::string_view   name,
                        const kemd::Datum &value)
{
    ForwardingUtil::callPlain(
        this, "zukp::Context::setGlobal", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return setGlobal(name, value, holder);
        });
}

void Context::setDynamicCodeCreationEnabled(bool)
{
}

kemd::Datum Context::getGlobal(zukt::CallContext *context,
                               std::string_view   name) const
{
    // The plain form is not const: reading a global may run script code.
    Context *self = const_cast<Context *>(this);
    return ForwardingUtil::callPlain(
        self, "zukp::Context::getGlobal", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return self->getGlobal(name, holder);
        });
}

bool Context::dynamicCodeCreationEnabled() const
{
    return true;
}

}  // namespace zukp
