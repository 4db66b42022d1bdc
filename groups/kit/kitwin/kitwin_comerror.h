#ifndef INCLUDED_KITWIN_COMERROR
#define INCLUDED_KITWIN_COMERROR

// The COM error the toolkit helpers raise: an exception carrying an
// HRESULT (a string that cannot be allocated, a value that cannot be
// copied).
//
//   try { settings->setString(name, value); }
//   catch (const kitwin::ComError &error) { return error.result(); }

#include <winbase_types.h>

#include <exception>

namespace kitwin {

class ComError : public std::exception {
  public:
    explicit ComError(HRESULT result)
    : d_result(result)
    {}

    HRESULT result() const { return d_result; }

    // "COM error 0x8007000E" and the like.
    const char *what() const noexcept override;

  private:
    HRESULT d_result;
    mutable char d_text[32] = {};
};

}  // namespace kitwin

#endif
