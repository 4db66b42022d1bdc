#ifndef INCLUDED_KOFBER_CODECLIMITS
#define INCLUDED_KOFBER_CODECLIMITS

// The one nesting ceiling of the codec layer.  Every decoder that recurses
// per nesting level (XML, JSON, BER) clamps the depth its options allow to
// `k_MAX_DEPTH_CEILING`, because options come from scripts and a deeply
// nested document would otherwise overflow the script thread's stack (8
// MiB, the system's default thread stack).  The ceiling is measured: see
// the XML decoder's depth test, which reports the stack a level takes.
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
