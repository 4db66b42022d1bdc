/*
 * Adapts a stored function object to the handler interface. Construction checks the callback, so
 * message delivery can call it directly.
 */
#include <wybi_simplewybhandler.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace wybi {

SimpleWybHandler::SimpleWybHandler(const MessageCallback &callback,
                                   std::string_view       name,
                                   kyrma::Allocator      *basicAllocator)
: d_callback(callback)
, d_name(name, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    KYRS_ASSERT_OPT(d_callback);
}

SimpleWybHandler::~SimpleWybHandler() = default;

int SimpleWybHandler::handleMessage(wybip::WybHandler *source,
                                    kuwb::Blob        *message)
{
    return d_callback(source, message);
}

const char *SimpleWybHandler::name() const
{
    // The pointer refers to a literal or to the handler's own string, so it must not be used after
    // the handler is destroyed.
    return d_name.empty() ? "SimpleWybHandler" : d_name.c_str();
}

}  // namespace wybi
