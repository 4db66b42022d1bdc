/*
 * Doubles the skip after each empty look, up to the maximum, and clears it after a find.
 */
#include <kuqmt_idlelook.h>

void kuqmt_IdleLook::lookEnded(bool found)
{
    if (found) {
        d_skipped = 0;
        return;
    }
    d_skipped = d_skipped == 0 ? 1 : d_skipped * 2;
    if (d_skipped > k_MAX_SKIPPED) {
        d_skipped = k_MAX_SKIPPED;
    }
    d_toSkip = d_skipped;
}
