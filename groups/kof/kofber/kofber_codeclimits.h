#ifndef INCLUDED_KOFBER_CODECLIMITS
#define INCLUDED_KOFBER_CODECLIMITS

// The one nesting ceiling of the codec layer.  Every decoder that recurses
// per nesting level (XML, JSON, BER) clamps the depth its options allow to
// `k_MAX_DEPTH_CEILING`, because options come from scripts and a deeply
// nested document would otherwise overflow the script thread's stack (8
// MiB, the system's default thread stack).  The ceiling is measured (the
// XML decoder's StackPerLevel test prints it): a level of the XML decoder
// with a record context takes about 0.55 KiB in an optimised build and
// 2.2 KiB under the address sanitizer, so 1024 levels use about 0.6 MiB
// (2.2 MiB), which leaves most of the stack to the typed contexts and to
// whatever called the decoder.
//
// Constant data; any thread.
//
//   int depth = kofber::CodecLimits::clampDepth(options.maxDepth());

namespace kofber {

struct CodecLimits {
    // Nesting levels any decoder accepts at most, whatever its options.
    static constexpr int k_MAX_DEPTH_CEILING = 1024;

    // `maxDepth`, or the ceiling when `maxDepth` exceeds it.
    static constexpr int clampDepth(int maxDepth)
    {
        return maxDepth > k_MAX_DEPTH_CEILING ? k_MAX_DEPTH_CEILING
                                              : maxDepth;
    }
};

}  // namespace kofber

#endif
