#ifndef INCLUDED_BENCHSUPPORT_NUMBERSEQUENCE
#define INCLUDED_BENCHSUPPORT_NUMBERSEQUENCE

// The argument of the worksheet function benchmarks that take a range: a
// sequence value of `n` numbers from a benchmark's inputs, starting at
// `first`, in a vector of the runtime's pool.  Header only.
//
//   Value range = benchsupport::numberSequence(&f.runtime, f.numbers, s * n, n);

#include <ryhzx_runtime.h>
#include <ryhzx_value.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace benchsupport {

inline ryhzx::Value numberSequence(ryhzx::Runtime            *runtime,
                                   const std::vector<double> &numbers,
                                   int                        first,
                                   int                        n)
{
    std::shared_ptr<ryhzx::ValueVector> elements =
        runtime->makeValueVector(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        (*elements)[std::size_t(i)].setNumber(numbers[std::size_t(first + i)]);
    }
    ryhzx::Value sequence;
    sequence.setSequence(std::move(elements));
    return sequence;
}

}  // namespace benchsupport

#endif
