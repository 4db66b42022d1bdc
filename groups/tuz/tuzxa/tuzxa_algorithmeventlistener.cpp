/*
 * Anchors the listener interface by defining its virtual destructor out of line.
 */
#include <tuzxa_algorithmeventlistener.h>

namespace tuzxa {

AlgorithmEventListener::~AlgorithmEventListener() = default;

}  // namespace tuzxa
