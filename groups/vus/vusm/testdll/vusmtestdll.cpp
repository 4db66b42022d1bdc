// A small library for the DLL registry's tests, loaded through the real
// loader.  Its pre-unload procedure counts its calls in an environment
// variable, which outlives the library.

#include <cstdio>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) void KVOPreUnload()
{
    const char *value = std::getenv("VUSM_TESTDLL_PREUNLOADS");
    char        text[16];
    std::snprintf(text, sizeof text, "%d", (value ? std::atoi(value) : 0) + 1);
    setenv("VUSM_TESTDLL_PREUNLOADS", text, 1);
}

__attribute__((visibility("default"))) int vusmTestDllAnswer()
{
    return 42;
}

}
