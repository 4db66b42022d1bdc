/*
 * Holds the interface's one non-pure virtual function, its destructor, defined out of line.
 */
#include <moxs_persistentappsession.h>

namespace moxs {

PersistentAppSession::~PersistentAppSession() = default;

}  // namespace moxs
