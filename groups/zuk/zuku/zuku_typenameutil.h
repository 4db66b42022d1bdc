#ifndef INCLUDED_ZUKU_TYPENAMEUTIL
#define INCLUDED_ZUKU_TYPENAMEUTIL

// The run-time type name of a native class as scripts and messages see it
// ("vusa::WindowAdapter", "zuki::ObjectWrapper<vaji::Queue>"): the
// compiler's type information, demangled once per type and kept for the
// life of the process.  One class has one name everywhere: the engine's
// prototype table, the object factory and the error texts (bad 'this',
// failed construction, wrong native argument) all use this one.
//
// Thread safety: any thread.
//
//   std::string_view name = zuku::TypeNameUtil::name<vusa::Gdi>();
//   zuku::CallUtil::setBadThisError(context, name);

#include <string_view>
#include <typeinfo>

namespace zuku {

struct TypeNameUtil {
    // The readable name of `type`; the text lives until the process ends.
    // When the name cannot be demangled, the compiler's own name.
    static std::string_view name(const std::type_info &type);

    // The readable name of TYPE, looked up once.
    template <class TYPE>
    [[gnu::always_inline]] static std::string_view name()
    {
        static const std::string_view k_NAME = name(typeid(TYPE));
        return k_NAME;
    }
};

}  // namespace zuku

#endif
