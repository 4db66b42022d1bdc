/*
 * Reads the recorder through the control interface and finds that interface on a toolkit object;
 * null objects and failed queries give an empty or null result.
 */
#include <kvovyt_control.h>

namespace kvovyt {

std::vector<std::string> ControlUtil::calls(IStandInControl *control)
{
    std::vector<std::string> result;
    int                      count = 0;
    if (!control || control->callCount(&count) != S_OK) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        const char *text = nullptr;
        control->call(i, &text);
        // An entry without text becomes an empty line, keeping positions equal to the recorder's
        // indices.
        result.emplace_back(text ? text : "");
    }
    return result;
}

IStandInControl *ControlUtil::control(IUnknown *object)
{
    IStandInControl *control = nullptr;
    if (!object
        || object->QueryInterface(IID_IStandInControl, reinterpret_cast<void **>(&control)) != S_OK) {
        return nullptr;
    }
    control->Release();
    return control;
}

}  // namespace kvovyt
