#include <lazmo_terminalstatus.h>

namespace lazmo {

TerminalStatus::~TerminalStatus() = default;

}  // namespace lazmo
