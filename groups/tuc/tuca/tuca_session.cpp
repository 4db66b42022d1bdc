/*
 * Passes recorded calls on to a trace archive when the session holds one and drops them otherwise,
 * so each report tests the archive pointer first.
 */
#include <tuca_session.h>

#include <tuca_nullargumentwriter.h>

#include <tucp_argumentwriter.h>

#include <kyrma_defaultallocator.h>

namespace tuca {

Session::Session(kyrma::ManagedPtr<tucp::Archive> archive,
                 std::string_view                 version,
                 const kemt::Datetime            &startLocalTime,
                 kyrma::Allocator                *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_archive(std::move(archive))
{
    // The member is tested, not the parameter, which the initializer above has already moved from.
    if (d_archive) {
        d_archive->writeHeader(version, startLocalTime);
    }
}

Session::~Session() = default;

void Session::begin(int cookie, const char *functionName, int functionType)
{
    if (d_archive) {
        d_archive->begin(cookie, functionName, functionType);
    }
}

kyrma::ManagedPtr<tucp::ArgumentWriter> Session::argumentWriter()
{
    // Without an archive the caller still gets a writer to call through, so recorded code needs no
    // test of its own.
    return d_archive ? d_archive->argumentWriter()
                     : NullArgumentWriter::handle();
}

void Session::end()
{
    if (d_archive) {
        d_archive->end();
    }
}

}  // namespace tuca
