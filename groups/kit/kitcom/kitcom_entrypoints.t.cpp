/*
 * Pins down the binary contract between host and toolkit: the vtable slots of chosen operations,
 * the interface ids and the entry point names. Slots are read out of pointers to members and
 * compared with hand-written numbers, so adding, removing or reordering a virtual function ahead
 * of a listed one fails here instead of calling the wrong operation at run time. Ids are collected
 * through the `comInterfaceId` overloads, which ties each interface type to its own id.
 */
#include <kitcom_entrypoints.h>
#include <kitcom_spellcheck.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The vtable slot of a virtual member function: under the Itanium C++ ABI a
// pointer to a virtual member holds 1 + the slot's byte offset.
template <class MEMBER>
long slotOf(MEMBER member)
{
    // An Itanium member pointer is two words, the function part and an adjustment to `this`. The
    // assertion stops the build where the representation has another size, since the decoding
    // below would then be meaningless.
    static_assert(sizeof(MEMBER) == 2 * sizeof(void *));
    std::ptrdiff_t raw;
    // Copying the bytes avoids reading the member pointer through an unrelated type. Only the
    // first word is taken; the adjustment plays no part in the slot.
    std::memcpy(&raw, &member, sizeof raw);
    // With 8-byte pointers, slot 3 is stored as 1 + 3 * 8 = 25, and (25 - 1) / 8 gives 3 back.
    // This holds for virtual members only, as a non-virtual one stores its function's address.
    return (raw - 1) / long(sizeof(void *));
}

// The slots the toolkit and the host call by number.
TEST(KitcomTest, OperationsSitInTheToolkitsSlots)
{
    using namespace kitcom;
    // `IUnknown` takes slots 0 to 2, so an interface directly on top of it starts at 3, and a
    // derived interface continues after its base. `loadRequest` is at 8 because two operations of
    // `IAsyncUrlLoader` and three of `IAsyncUrlLoader2` come first. A new row should take its
    // number from the toolkit's numbering, not from what `slotOf` returns.
    struct Case {
        const char *name;
        long        slot;
        long        expected;
    } cases[] = {
        {"IUnknown::QueryInterface", slotOf(&IUnknown::QueryInterface), 0},
        {"IUnknown::Release", slotOf(&IUnknown::Release), 2},
        {"ILogger::log", slotOf(&ILogger::log), 3},
        {"ILogger::getLevel", slotOf(&ILogger::getLevel), 4},
        {"IWebSettings2::setValue", slotOf(&IWebSettings2::setValue), 3},
        {"IWebSettings2::setInt", slotOf(&IWebSettings2::setInt), 4},
        {"IWebSettings2::setString", slotOf(&IWebSettings2::setString), 7},
        {"IWebSettings2::forEach", slotOf(&IWebSettings2::forEach), 8},
        {"IStringEnumerator::reset", slotOf(&IStringEnumerator::reset), 5},
        {"IAsyncUrlLoader3::handlesUrl", slotOf(&IAsyncUrlLoader3::handlesUrl), 3},
        {"IAsyncUrlLoader3::loadUrl", slotOf(&IAsyncUrlLoader3::loadUrl), 4},
        {"IAsyncUrlLoader3::loadSynchronously", slotOf(&IAsyncUrlLoader3::loadSynchronously), 7},
        {"IAsyncUrlLoader3::loadRequest", slotOf(&IAsyncUrlLoader3::loadRequest), 8},
        {"IAsyncUrlLoaderClient::loadFailed", slotOf(&IAsyncUrlLoaderClient::loadFailed), 3},
        {"IAsyncUrlLoaderClient::loadFinished", slotOf(&IAsyncUrlLoaderClient::loadFinished), 6},
        {"ISpellCheck::checkWord", slotOf(&ISpellCheck::checkWord), 3},
        {"ISpellCheck::removeWord", slotOf(&ISpellCheck::removeWord), 8},
        {"ISpellCheckClientHost::connectClient", slotOf(&ISpellCheckClientHost::connectClient), 3},
        {"ISpellCheckClient::connected", slotOf(&ISpellCheckClient::connected), 4},
        {"IHostedWebView::mainFrame", slotOf(&IHostedWebView::mainFrame), 4},
        {"IWebFrame::loadUrl", slotOf(&IWebFrame::loadUrl), 5},
        {"IWebFrame::scriptContext", slotOf(&IWebFrame::scriptContext), 6},
        {"IWebFrame::setPrinting", slotOf(&IWebFrame::setPrinting), 7},
        {"IViewInput::resize", slotOf(&IViewInput::resize), 5},
        {"IViewInput::dragEnter", slotOf(&IViewInput::dragEnter), 9},
        {"IViewInput::drop", slotOf(&IViewInput::drop), 12},
        {"IViewInput::setFocus", slotOf(&IViewInput::setFocus), 14},
        {"IViewInput::imeEvent", slotOf(&IViewInput::imeEvent), 18},
        {"IViewInput::setActive", slotOf(&IViewInput::setActive), 20},
        {"IViewSettingsTarget::applySettings", slotOf(&IViewSettingsTarget::applySettings), 11},
        {"IViewInspector::showInspector", slotOf(&IViewInspector::showInspector), 3},
        {"IViewDcPainter::paintToDc", slotOf(&IViewDcPainter::paintToDc), 5},
        {"IViewTransparency::setTransparent", slotOf(&IViewTransparency::setTransparent), 15},
        {"IViewTransparency::isTransparent", slotOf(&IViewTransparency::isTransparent), 16},
        {"IViewWindowPainter::paintWindow", slotOf(&IViewWindowPainter::paintWindow), 3},
        {"IViewClientPainter::paintClient", slotOf(&IViewClientPainter::paintClient), 3},
        {"IViewPrinter::endPrint", slotOf(&IViewPrinter::endPrint), 5},
        {"IHost::setFocus", slotOf(&IHost::setFocus), 3},
        {"IHost::createPopup", slotOf(&IHost::createPopup), 17},
        {"IHost::setWebView", slotOf(&IHost::setWebView), 18},
        {"IHost::requestRepaint", slotOf(&IHost::requestRepaint), 24},
        {"IPopupProps::flags", slotOf(&IPopupProps::flags), 4},
        {"IPrinterHost::print", slotOf(&IPrinterHost::print), 3},
        {"IWebFrameClient::createPlugin", slotOf(&IWebFrameClient::createPlugin), 5},
        {"IWebFrameClient::didFinishLoad", slotOf(&IWebFrameClient::didFinishLoad), 6},
        {"IWebFrameClient::didFailLoad", slotOf(&IWebFrameClient::didFailLoad), 10},
        {"IWebFrameClient::didNavigateWithinPage", slotOf(&IWebFrameClient::didNavigateWithinPage), 11},
        {"IPluginSite::scriptContext", slotOf(&IPluginSite::scriptContext), 4},
        {"IPlugin::destroy", slotOf(&IPlugin::destroy), 4},
        {"IPlugin::scriptableObject", slotOf(&IPlugin::scriptableObject), 8},
        {"IPlugin::paint", slotOf(&IPlugin::paint), 9},
        {"ISystemManager::createHostedWebView", slotOf(&ISystemManager::createHostedWebView), 3},
        {"ISystemManager::setAsyncUrlLoader", slotOf(&ISystemManager::setAsyncUrlLoader), 7},
        {"ISystemManager::setLogger", slotOf(&ISystemManager::setLogger), 8},
        {"ISystemManager::setInspectorBaseURL", slotOf(&ISystemManager::setInspectorBaseURL), 11},
    };
    for (const Case &c : cases) {
        // The check is not fatal, so one run names every listed operation that has moved.
        EXPECT_EQ(c.expected, c.slot) << c.name;
    }
}

TEST(KitcomTest, InterfaceIdsAreDistinctAndFoundByInterface)
{
    using namespace kitcom;
    // The null pointers are never dereferenced; their static type alone selects the overload. An
    // interface without an overload of its own would convert to its base and yield the base's id,
    // which then shows up below as a duplicate. A new interface needs a line here to be covered.
    const IID *ids[] = {
        &comInterfaceId(static_cast<ILogger *>(nullptr)),
        &comInterfaceId(static_cast<IWebSettings *>(nullptr)),
        &comInterfaceId(static_cast<IWebSettings2 *>(nullptr)),
        &comInterfaceId(static_cast<IStringEnumerator *>(nullptr)),
        &comInterfaceId(static_cast<IAsyncUrlLoader *>(nullptr)),
        &comInterfaceId(static_cast<IAsyncUrlLoader2 *>(nullptr)),
        &comInterfaceId(static_cast<IAsyncUrlLoader3 *>(nullptr)),
        &comInterfaceId(static_cast<IAsyncUrlLoaderClient *>(nullptr)),
        &comInterfaceId(static_cast<ISpellCheck *>(nullptr)),
        &comInterfaceId(static_cast<ISpellCheckClient *>(nullptr)),
        &comInterfaceId(static_cast<ISpellCheckClientHost *>(nullptr)),
        &comInterfaceId(static_cast<ISpellCheckClientHost_deprecated *>(nullptr)),
        &comInterfaceId(static_cast<IWebFrame *>(nullptr)),
        &comInterfaceId(static_cast<IHostedWebView *>(nullptr)),
        &comInterfaceId(static_cast<IViewInput *>(nullptr)),
        &comInterfaceId(static_cast<IViewSettingsTarget *>(nullptr)),
        &comInterfaceId(static_cast<IViewInspector *>(nullptr)),
        &comInterfaceId(static_cast<IViewDcPainter *>(nullptr)),
        &comInterfaceId(static_cast<IViewTransparency *>(nullptr)),
        &comInterfaceId(static_cast<IViewWindowPainter *>(nullptr)),
        &comInterfaceId(static_cast<IViewClientPainter *>(nullptr)),
        &comInterfaceId(static_cast<IViewPrinter *>(nullptr)),
        &comInterfaceId(static_cast<IHost *>(nullptr)),
        &comInterfaceId(static_cast<IPopupProps *>(nullptr)),
        &comInterfaceId(static_cast<IPrinterHost *>(nullptr)),
        &comInterfaceId(static_cast<IWebFrameClient *>(nullptr)),
        &comInterfaceId(static_cast<IPlugin *>(nullptr)),
        &comInterfaceId(static_cast<IPluginSite *>(nullptr)),
        &comInterfaceId(static_cast<ISystemManager *>(nullptr)),
        &IID_IUnknown,
    };
    // The key is the raw bytes of an id. The string is built with an explicit size, so a zero byte
    // inside an id does not cut it short, and an `IID` has no padding (4 + 2 + 2 + 8 = 16 bytes)
    // that could make equal ids differ.
    std::set<std::string> seen;
    for (const IID *id : ids) {
        // `insert` reports false in `second` when the same bytes are already in the set.
        EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<const char *>(id), sizeof(IID))).second)
            << "interface " << (&id - ids) << " shares its id";
    }
    // A few of the toolkit's fixed ids, byte for byte.
    EXPECT_EQ(0x2526C154u, IID_IAsyncUrlLoader3.Data1);
    // This is the last byte of the id whose first field was checked just above, so a slip at
    // either end shows. A mistyped id could still be distinct and pass the loop, yet it would no
    // longer match what the other side asks for.
    EXPECT_EQ(0x09, IID_IAsyncUrlLoader3.Data4[7]);
    EXPECT_EQ(0x8F17D198u, IID_ILogger.Data1);
    EXPECT_EQ(0x4A3E, IID_IWebFrameClient.Data3);
}

TEST(KitcomTest, EntryPointNames)
{
    // The sizes catch a name added to or dropped from a list; both lists have eight entries, so
    // the last index is 7.
    EXPECT_EQ(8u, std::size(kitcom::k_REQUIRED_ENTRY_POINTS));
    EXPECT_EQ(8u, std::size(kitcom::k_OPTIONAL_ENTRY_POINTS));
    EXPECT_STREQ("Kvowkp_CreateHostedWebView", kitcom::k_REQUIRED_ENTRY_POINTS[0]);
    // The pre-unload call comes last, after the seven entry points the loader checks in order. The
    // entries are pointers, so the text is compared and not the addresses.
    EXPECT_STREQ("KVOPreUnload", kitcom::k_REQUIRED_ENTRY_POINTS[7]);
    EXPECT_STREQ("Kvowkp_SetChromePumpMode", kitcom::k_OPTIONAL_ENTRY_POINTS[7]);
}

}  // close unnamed namespace
