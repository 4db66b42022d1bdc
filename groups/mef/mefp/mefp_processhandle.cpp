#include <mefp_processhandle.h>

namespace mefp {

ProcessHandle::~ProcessHandle() = default;

int ProcessHandle::standardError() const
{
    return k_INVALID_HANDLE;
}

int ProcessHandle::standardInput() const
{
    return k_INVALID_HANDLE;
}

int ProcessHandle::standardOutput() const
{
    return k_INVALID_HANDLE;
}

}  // namespace mefp
