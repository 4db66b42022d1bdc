// A small library for the loader's tests: two entry points and a resource
// table, exported as a stand-in library exports them.

#include <winbase_module.h>

extern "C" {

__attribute__((visibility("default"))) int winbaseTestAdd(int a, int b)
{
    return a + b;
}

__attribute__((visibility("default"))) const char *winbaseTestName()
{
    return "winbasetestlib";
}

static const char k_GREETING[] = "hello, resources";
static const unsigned char k_BLOB[] = {1, 2, 3, 4, 5};

static const winbase_ResourceEntry k_ENTRIES[] = {
    {"GREETING", 10, k_GREETING, sizeof k_GREETING - 1},
    {"#7", 10, k_BLOB, sizeof k_BLOB},
    {"ICONISH", 3, k_BLOB, 2},
};

__attribute__((visibility("default"))) extern const winbase_ResourceTable winbase_resourceTable;
const winbase_ResourceTable winbase_resourceTable = {3, k_ENTRIES};

}
