#include <kofst_dbghelplibrary.h>

#include <kofst_capturedstack.h>
#include <kofst_stacktraceresolverimpl.h>
#include <kofst_stacktraceutil.h>

#include <windbghelp_dbghelp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// Empties the record.  A loaded library's symbol engine is cleaned up
// first: `reset` alone frees the library and leaks what the engine holds.
void emptyRecord()
{
    kofst::DbghelpLibrary::unload();
    kofst::DbghelpLibrary::reset();
}

// Puts the library back as the other tests expect it.
struct RestoreLibrary {
    ~RestoreLibrary()
    {
        kofst::DbghelpLibrary::setLibraryName(nullptr);
        emptyRecord();
    }
};

TEST(DbghelpLibraryTest, LoadsTheStandInAndUnloads)
{
    RestoreLibrary restore;
    emptyRecord();
    EXPECT_FALSE(kofst::DbghelpLibrary::isLoaded());
    ASSERT_EQ(0, kofst::DbghelpLibrary::load());
    EXPECT_TRUE(kofst::DbghelpLibrary::isLoaded());
    EXPECT_EQ(0, kofst::DbghelpLibrary::load());  // already loaded
    kofst::DbghelpLibrary::unload();
    EXPECT_FALSE(kofst::DbghelpLibrary::isLoaded());

    // A wrapper loads on first use.
    kofst::DbghelpLibrary::setOptions(kofst::DbghelpLibrary::k_SYMBOL_OPTIONS);
    EXPECT_TRUE(kofst::DbghelpLibrary::isLoaded());
    emptyRecord();
    char symbolBuffer[sizeof(SYMBOL_INFO) + 256] = {};
    SYMBOL_INFO *symbol  = reinterpret_cast<SYMBOL_INFO *>(symbolBuffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen   = 256;
    DWORD64 displacement = 0;
    EXPECT_TRUE(kofst::DbghelpLibrary::symFromAddr(
        reinterpret_cast<DWORD64>(&kofst::DbghelpLibrary::isLoaded) + 1, &displacement,
        symbol));
    EXPECT_TRUE(kofst::DbghelpLibrary::isLoaded());
    EXPECT_EQ(1u, displacement);
    // The symbol may come back readable: a fresh load has the library's
    // default options.
    EXPECT_NE(nullptr, std::strstr(symbol->Name, "isLoaded")) << symbol->Name;
}

TEST(DbghelpLibraryTest, MissingOrIncompleteLibraryLeavesTheRecordEmpty)
{
    RestoreLibrary restore;
    struct Case {
        const char *library;
    };
    const Case cases[] = {{"nosuchdbghelp.dll"}, {"dbghelpincomplete.dll"}};
    for (const Case &c : cases) {
        emptyRecord();
        EXPECT_EQ(-1, kofst::DbghelpLibrary::load(c.library)) << c.library;
        EXPECT_FALSE(kofst::DbghelpLibrary::isLoaded()) << c.library;

        // The wrappers' lazy load fails the same way each time it is tried.
        kofst::DbghelpLibrary::setLibraryName(c.library);
        void *addresses[8];
        EXPECT_EQ(0, kofst::StackTraceUtil::captureAddresses(addresses, 8)) << c.library;
        std::ostringstream out;
        kofst::StackTraceUtil::printFormatted(out, 5, true);
        EXPECT_EQ("Stack Trace: Internal Error getting stack addresses\n", out.str())
            << c.library;

        // Resolution leaves the symbol and the line unknown; the module is
        // still named.
        kofst::CapturedStack stack;
        void *const          address[] = {reinterpret_cast<void *>(&kofst::DbghelpLibrary::isLoaded)};
        EXPECT_EQ(0, kofst::StackTraceUtil::loadFrames(&stack, address, 1, true));
        EXPECT_FALSE(stack[0].isSymbolNameKnown() || stack[0].isRawSymbolNameKnown() ||
                     stack[0].isSymbolOffsetKnown() || stack[0].isSourceFileNameKnown());
        EXPECT_TRUE(stack[0].isModuleFileNameKnown()) << c.library;
        EXPECT_FALSE(kofst::DbghelpLibrary::isLoaded());
        kofst::DbghelpLibrary::setLibraryName(nullptr);
    }
    // A later call with the library present loads it.
    void *addresses[4];
    EXPECT_LT(0, kofst::StackTraceUtil::captureAddresses(addresses, 4));
    EXPECT_TRUE(kofst::DbghelpLibrary::isLoaded());
}

}  // namespace
