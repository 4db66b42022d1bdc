/*
 * Defines the pad table; with row 0 present, a pad count from 0 to 4 indexes it directly.
 */
#include <wybp_wirebytes.h>

namespace wybp {

const char WireBytes::k_PADS[5][4] = {{0, 0, 0, 0},
                                      {1, 1, 1, 1},
                                      {2, 2, 2, 2},
                                      {3, 3, 3, 3},
                                      {4, 4, 4, 4}};

}  // namespace wybp
