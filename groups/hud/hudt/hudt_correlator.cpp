#include <hudt_correlator.h>

#include <functional>

namespace hudt {

bool operator<(const Correlator &lhs, const Correlator &rhs)
{
    if (lhs.d_value.index() != rhs.d_value.index()) {
        return lhs.d_value.index() < rhs.d_value.index();
    }
    if (lhs.isInteger()) {
        return lhs.integer() < rhs.integer();
    }
    if (lhs.isObject()) {
        return std::less<void *>()(lhs.object().get(), rhs.object().get());
    }
    return false;  // both unset
}

}  // namespace hudt
