// The crash monitor program's entry: everything is the program
// component's; the arguments are read from the process itself.

#include <kvocrashmon/crashmon/crashmon_crashhandlers.h>
#include <kvocrashmon/crashmon/crashmon_program.h>

// A pure virtual call ends in the monitor's own crash handling.
extern "C" void __cxa_pure_virtual()
{
    kvocrashmon::crashmon::CrashHandlers::purecallHandler();
}

int main()
{
    return kvocrashmon::crashmon::Program::run();
}
