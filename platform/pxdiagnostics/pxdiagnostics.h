#ifndef INCLUDED_PXDIAGNOSTICS
#define INCLUDED_PXDIAGNOSTICS

// The entry point of the outside diagnostics library ("PxDiagnostics.dll",
// here libPxDiagnostics.so), which the diagnostics launcher links against.
// It takes the launcher's normalised command line (NUL-terminated 8-bit
// text) and returns the launcher's exit code.  What the library does with
// the line is its own business.
//
//   return PxDiagnosticsMain("PxDiagnostics.exe -u");

extern "C" int PxDiagnosticsMain(const char *commandLine);

#endif
