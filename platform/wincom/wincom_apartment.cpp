/*
 * Keeps an initialisation count and model for each thread, next to process-wide atomics that the
 * test hook sets and reads. A CoInitializeEx call that fails returns before it changes any of
 * them.
 */
#include <wincom_apartment.h>

#include <wincom_unknown.h>

#include <atomic>

namespace {

std::atomic<HRESULT> s_failure{0};
std::atomic<int>     s_singleThreadedEntries{0};
std::atomic<int>     s_uninitializeCalls{0};

struct ThreadApartment {
    int   count = 0;
    DWORD model = 0;
};

thread_local ThreadApartment t_apartment;

}  // close unnamed namespace

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    if (const HRESULT failure = s_failure.load()) {
        return failure;
    }
    // The model is compared only while the count is above 0, so a thread that has closed every
    // entry may choose another one.
    if (t_apartment.count > 0 && t_apartment.model != dwCoInit) {
        return RPC_E_CHANGED_MODE;
    }
    t_apartment.model = dwCoInit;
    if (t_apartment.count++ > 0) {
        return S_FALSE;
    }
    if (dwCoInit == COINIT_APARTMENTTHREADED) {
        ++s_singleThreadedEntries;
    }
    return S_OK;
}

void CoUninitialize()
{
    ++s_uninitializeCalls;
    // An unmatched call still adds to the total but leaves the count at 0.
    if (t_apartment.count > 0) {
        --t_apartment.count;
    }
}

namespace wincom {

void ApartmentTestHook::failInitialize(HRESULT result)
{
    s_failure = result;
}

int ApartmentTestHook::openCount()
{
    return t_apartment.count;
}

int ApartmentTestHook::singleThreadedEntries()
{
    return s_singleThreadedEntries;
}

int ApartmentTestHook::uninitializeCalls()
{
    return s_uninitializeCalls;
}

}  // close namespace wincom
