#ifndef INCLUDED_KITWIN_STRINGENUMERATOR
#define INCLUDED_KITWIN_STRINGENUMERATOR

// A list of strings handed to the toolkit as `kitcom::IStringEnumerator`:
// read once from the start, and again after a reset.
//
// Thread safety: one thread at a time.
//
//   std::vector<std::string> words = {"colour", "color"};
//   auto *list = new kitwin::StringEnumerator(&words);   // words is now empty
//   list->AddRef();
//   BSTR word;
//   while (list->next(&word) == S_OK) { ...; SysFreeString(word); }

#include <kitwin_comobject.h>

#include <kitcom_websettings.h>

#include <string>
#include <vector>

namespace kitwin {

class StringEnumerator : public ComObject<kitcom::IStringEnumerator> {
  public:
    // Takes over `strings` (UTF-8, the ANSI code page here): each is
    // converted to UTF-16, then emptied, and the vector is cleared.
    explicit StringEnumerator(std::vector<std::string> *strings);

    // 3: the number of strings; `E_POINTER` for a null `count`.
    HRESULT count(int *count) override;

    // 4: the string at the read position as a new BSTR (null for an empty
    // string), then the position advances.  `E_POINTER` for a null
    // `value`; `E_FAIL` past the end.
    HRESULT next(BSTR *value) override;

    // 5: back to the first string.
    HRESULT reset() override;

  private:
    std::vector<std::u16string> d_strings;
    std::size_t                 d_position = 0;
};

}  // namespace kitwin

#endif
