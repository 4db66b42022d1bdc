#ifndef INCLUDED_BENCHSUPPORT_VERDICT
#define INCLUDED_BENCHSUPPORT_VERDICT

// What a benchmark prints beside a figure that has a goal: "met" or
// "missed", and the test of a "flat in n" goal (the figure at the largest
// size within a factor of the one at the smallest).  Header only.
//
//   std::printf("%8.2f %s\n", ratio, benchsupport::verdict(ratio <= 1.5));

namespace benchsupport {

inline const char *verdict(bool met)
{
    return met ? "met" : "missed";
}

// Whether `largest` (the figure at the largest size) is within `factor` of
// `smallest` (at the smallest size).
inline bool isFlat(double smallest, double largest, double factor = 2.0)
{
    return largest <= factor * smallest;
}

}  // namespace benchsupport

#endif
