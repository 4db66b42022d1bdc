// The diagnostics launcher: hands its command line, normalised, to the
// outside diagnostics library and exits with the library's result (100 when
// the launcher itself failed first).  The library is bound at load time:
// without libPxDiagnostics.so beside the program it does not start.

#include <pxdiagnosticsapp_launcher.h>

#include <pxdiagnostics.h>

int main(int argc, char *argv[])
{
    pxdiagnosticsapp::ErrorLog log;
    pxdiagnosticsapp::Launcher launcher(&PxDiagnosticsMain, &log);
    return launcher.run(argc - 1, argv + 1);
}
