/*
 * Wraps the shell's taskbar list in a script object whose methods forward window handles to it.
 * The constructor obtains one COM pointer and initialises it, the script methods use that pointer,
 * and the destructor gives the reference back. A null pointer is the one sign that no list was
 * obtained, so the methods that call through it test for that first.
 */
#include <vusa_taskbarlist.h>

#include <vusm_win32conversion.h>

#include <zukt_blueprint.h>

#include <kivl_log.h>

#include <wincom_classregistry.h>
#include <wincom_taskbarlist.h>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.TaskbarList");

}  // namespace

TaskbarList::TaskbarList(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_taskbarList_p(nullptr)
{
    // The result code is not kept: on failure COM leaves the pointer null, and the test below
    // relies on that.
    CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList,
                     reinterpret_cast<void **>(&d_taskbarList_p));
    if (!d_taskbarList_p) {
        KIVL_LOGF_WARN(
            "Failed to obtain the ITaskbarList; possibly not supported by this version of "
            "Windows\n");
        return;
    }
    // A list whose HrInit failed is kept: `isValid` still answers true.
    const HRESULT hr = d_taskbarList_p->HrInit();
    // Any code but S_OK is logged, in hexadecimal: E_OUTOFMEMORY appears as 8007000e.
    if (hr != S_OK) {
        KIVL_LOGF_ERROR("Failed to HrInit() the ITaskbarList; result: %x\n",
                        static_cast<unsigned>(hr));
    }
}

TaskbarList::~TaskbarList()
{
    if (d_taskbarList_p) {
        // Balances the reference that CoCreateInstance handed over.
        d_taskbarList_p->Release();
    }
}

void TaskbarList::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("TaskbarList");
    blueprint->addMethod("isValid", bindAdapterMethod(&TaskbarList::isValid));
    blueprint->addMethod("addWindow", bindAdapterMethod(&TaskbarList::addWindow));
    blueprint->addMethod("removeWindow", bindAdapterMethod(&TaskbarList::removeWindow));
    blueprint->addMethod("activateWindow", bindAdapterMethod(&TaskbarList::activateWindow));
}

bool TaskbarList::isValid() const
{
    return d_taskbarList_p != nullptr;
}

// The list's answers are not looked at: a window without a button, or one
// that went, changes nothing for the script.
void TaskbarList::addWindow(HWND window)
{
    if (d_taskbarList_p) {
        d_taskbarList_p->AddTab(window);
    }
}

void TaskbarList::removeWindow(HWND window)
{
    if (d_taskbarList_p) {
        d_taskbarList_p->DeleteTab(window);
    }
}

void TaskbarList::activateWindow(HWND window)
{
    if (d_taskbarList_p) {
        d_taskbarList_p->ActivateTab(window);
    }
}

}  // namespace vusa
