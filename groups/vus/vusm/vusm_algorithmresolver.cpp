/*
 * Turns a library name, an object name and an alias into a factory the data layer can look up. A
 * registration goes from the loaded module through its export to the library object, the class
 * object, an instance and its factory interface; the first step that fails writes an error into
 * the result and returns. Success stores the factory in the alias map that `resolve` reads.
 * Releasing a COM reference runs the library's code, so references must go back before the last
 * handle of the library does.
 */
#include <vusm_algorithmresolver.h>

#include <vusm_algorithmlibrary.h>
#include <vusm_context.h>
#include <vusm_dllapiutil.h>
#include <vusm_dllregistry.h>

#include <pvud_algorithmfactoryadaptor.h>
#include <pvud_ialgorithmfactory.h>

#include <vibm_comptr.h>
#include <vibu_bstrutil.h>

#include <kitwin_comerror.h>

#include <zuku_callutil.h>

#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <utility>

namespace vusm {
namespace {

std::string quoted(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '\'';
    result += text;
    result += '\'';
    return result;
}

// A factory with a handle of its library, released after the factory.
struct FactoryKeeper {
    // The order of these members matters: they are destroyed in reverse, so the adaptor lets go of
    // the factory while the library is still loaded. Swapped, the factory's release could run in
    // unloaded code.
    kyrma::ManagedPtr<mefp::DynamicLibraryHandle>  library;
    std::shared_ptr<pvud::AlgorithmFactoryAdaptor> adaptor;
};

}  // close unnamed namespace

AlgorithmResolver::AlgorithmResolver(
                      kyrma::ManagedPtr<mefp::DynamicLibraryRegistry> registry,
                      kyrma::Allocator                               *allocator)
: d_host_p(nullptr)
, d_registry(std::move(registry))
, d_library()
, d_libraryName(kyrma::DefaultAllocator::orDefault(allocator))
, d_factories(kyrma::DefaultAllocator::orDefault(allocator))
{}

AlgorithmResolver::~AlgorithmResolver()
{
    d_factories.clear();
    d_library.reset();
    d_registry.reset();
}

void AlgorithmResolver::reset()
{
    // The registry stays: a mistyped object name must not leave the
    // resolver unable to load anything again.
    d_factories.clear();
    d_library.reset();
}

std::string AlgorithmResolver::missingObjectMessage(AlgorithmLibrary *library,
                                                    std::string_view  objectName,
                                                    std::string_view  dllName)
{
    std::string message = "Failed to retrieve the " + quoted(objectName) +
                          " object from dll: " + quoted(dllName) +
                          "\nAvailable objects in this dll are: \n";
    vibm::ComPtr<AlgorithmLibraryEnumerator> enumerator;
    // The return code is not used; without an enumerator the message ends after its heading.
    library->enumerate(enumerator.outPtr());
    if (!enumerator) {
        return message;
    }
    for (;;) {
        // Declared inside the loop, so each item is released before the next is fetched. A null
        // item, not the return code, ends the list.
        vibm::ComPtr<AlgorithmLibraryItem> item;
        enumerator->next(item.outPtr());
        if (!item) {
            break;
        }
        // Starts as null so that the free below is harmless if the call stores nothing. When the
        // name cannot be read, `text` stays empty and the entry is listed as ''.
        BSTR name = nullptr;
        std::string text;
        if (SUCCEEDED(item->name(&name))) {
            vibu::BstrUtil::toUtf8(&text, name);
        }
        SysFreeString(name);
        message += quoted(text);
        message += '\n';
    }
    return message;
}

void AlgorithmResolver::registerNativeAlgorithm(kemd::ManagedDatum *result,
                                                std::string_view    dllName,
                                                std::string_view    objectName,
                                                std::string_view    alias)
{
    // Without a registry there is nothing to load from: report that
    // rather than call through it.
    if (!d_library && d_registry) {
        d_library = d_registry->acquireHandle(dllName, nullptr);
        d_libraryName.assign(dllName);
    }
    if (!d_library) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Failed to load library: " + quoted(dllName));
        return;
    }
    const GetLibraryFunction getLibrary = reinterpret_cast<GetLibraryFunction>(
         DllApiUtil::getProcAddress(DllRegistry::moduleOf(d_library), "GetLibrary"));
    if (!getLibrary) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Failed to get the proc address of the library");
        // Only the handle is dropped; unlike `reset`, this keeps factories registered earlier. The
        // next call loads again and may name another library.
        d_library.reset();
        return;
    }
    vibm::ComPtr<AlgorithmLibrary> library;
    getLibrary(library.outPtr());  // judged by the object, not the code
    if (!library) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to get the library");
        d_library.reset();
        return;
    }

    BSTR name = nullptr;
    // If this throws, unwinding releases the library object, while `d_library` and the registered
    // aliases stay as they were.
    if (vibu::BstrUtil::fromUtf8(&name, objectName) == -1) {
        throw kitwin::ComError(E_OUTOFMEMORY);
    }
    vibm::ComPtr<AlgorithmClassObject> classObject;
    HRESULT hr = library->findObject(name, classObject.outPtr());
    // Freed before the outcome is examined, so no later path has to remember it.
    SysFreeString(name);
    if (FAILED(hr) || !classObject) {
        // Built while the library object is still alive, since listing the names calls into it.
        const std::string message = missingObjectMessage(library.get(), objectName, dllName);
        zuku::CallUtil::setUnspecifiedError(result, message);
        // The library's objects go back before the library may unload.
        classObject.reset();
        library.reset();
        reset();
        return;
    }

    vibm::ComPtr<IUnknown> instance;
    hr = classObject->createInstance(nullptr, nullptr, instance.outPtr());
    vibm::ComPtr<IAlgorithmFactory> factory;
    if (SUCCEEDED(hr) && instance) {
        // The result is judged by `factory` alone: a failed creation, a null instance and an
        // unsupported interface all leave it null and share one error.
        instance->QueryInterface(IID_IAlgorithmFactory,
                                 reinterpret_cast<void **>(factory.outPtr()));
    }
    if (!factory) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to get the iAlgorithmFactory");
        // Released by hand because the locals' destructors would run only after `reset` had given
        // up the handle.
        instance.reset();
        classObject.reset();
        library.reset();
        reset();
        return;
    }

    kyrma::Allocator *const defaultAllocator = kyrma::DefaultAllocator::instance();
    const std::pmr::polymorphic_allocator<char> allocator(defaultAllocator);
    // This and the objects below come from the default allocator, not the resolver's, since they
    // can outlive the resolver.
    std::shared_ptr<Context> context = std::allocate_shared<Context>(allocator, d_host_p);
    // The deleter does nothing: the default allocator is only lent to the adaptor.
    std::shared_ptr<kyrma::Allocator> allocatorHolder(defaultAllocator,
                                                      [](kyrma::Allocator *) {},
                                                      allocator);
    // The factory's code is the library's: the factory keeps the library
    // loaded for as long as the data layer holds it, also after a reset or
    // the end of this resolver.
    std::shared_ptr<FactoryKeeper> keeper = std::allocate_shared<FactoryKeeper>(allocator);
    // A second handle, separate from `d_library`. It uses the name that was loaded, not `dllName`:
    // if "a" is held and this call says "b", the factory's code is still in "a". The registry
    // cannot be null here, because `d_library` is only ever obtained from it.
    keeper->library = d_registry->acquireHandle(d_libraryName, nullptr);
    keeper->adaptor = std::allocate_shared<pvud::AlgorithmFactoryAdaptor>(
                                                       allocator,
                                                       factory.get(),
                                                       std::move(context),
                                                       std::move(allocatorHolder));
    // This pointer refers to the adaptor but shares ownership of the keeper. When the last copy
    // goes, the keeper is destroyed, and with it first the adaptor, then the library handle.
    std::shared_ptr<tuzxa::AlgorithmFactory> adaptor(keeper, keeper->adaptor.get());
    // `emplace` does not overwrite: registering "ma" twice keeps the first factory, and the new
    // keeper is destroyed with its handle. No reset follows, so `d_library` still holds the
    // library while the local COM pointers are released.
    if (!d_factories.emplace(alias, std::move(adaptor)).second) {
        zuku::CallUtil::setUnspecifiedError(
                result,
                "Alias: " + quoted(alias) + ", already has a registered factory");
    }
}

std::shared_ptr<tuzxa::AlgorithmFactory> AlgorithmResolver::resolve(std::string_view alias)
{
    // The map's transparent comparison finds a `string_view` without building a key string.
    const auto found = d_factories.find(alias);
    return found == d_factories.end() ? nullptr : found->second;
}

}  // namespace vusm
