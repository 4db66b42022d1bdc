/*
 * Passes a name lookup on to the template it points to, and reports failure while none is set.
 */
#include <tuzg_expressionresolver.h>

#include <tuzg_bucketdescriptor.h>

#include <string>

namespace tuzg {

bool ExpressionResolver::resolve(RecordAccessor *accessor, std::string_view name)
{
    if (!d_descriptor_p) {
        return false;
    }
    const std::string copy(name);
    return d_descriptor_p->resolveName(accessor, copy);
}

}  // namespace tuzg
