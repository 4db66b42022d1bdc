#include <meft_cloneerrorutil.h>

#include <meft_datumconversionutil.h>

#include <meft_objectpath.h>

#include <mefs_memoutstream.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstring>
#include <new>

namespace meft {
namespace {

const char k_LEAD_IN[] = "While cloning value reached from ";

}  // close unnamed namespace

void CloneErrorUtil::addPathToMessage(std::string_view *message,
                                      const ObjectPath *path,
                                      kyrma::Allocator *allocator)
{
    KYRS_ASSERT(message);
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);

    // Compose in a stack arena, then copy once into `a`: the text must
    // outlive the stream whatever kind of allocator `a` is.
    kemma::LocalSequentialAllocator<512> scratch(a);
    mefs::MemOutStream                   out(&scratch);
    out << k_LEAD_IN;
    (path ? path : ObjectPath::processRoot())->print(out);
    out << ": ";
    out.write(message->data(), std::streamsize(message->size()));
    out.flush();

    *message = DatumConversionUtil::makeError(a, 0, out.str()).message();
}

}  // namespace meft
