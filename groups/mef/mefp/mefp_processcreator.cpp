#include <mefp_processcreator.h>

#include <mefp_processhandle.h>

namespace mefp {

ProcessCreator::~ProcessCreator() = default;

int ProcessCreator::create(kyrma::ManagedPtr<ProcessHandle> *result,
                           kyrma::Allocator                 *allocator,
                           const Arguments                  &arguments,
                           const ProcessCreatorOptions &)
{
    return create(result, arguments, allocator);
}

const char *ProcessCreator::platform() const
{
    return k_PLATFORM_NAME;
}

}  // namespace mefp
