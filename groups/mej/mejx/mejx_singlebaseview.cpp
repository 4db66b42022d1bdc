#include <mejx_singlebaseview.h>

// `SingleBaseView` is a class template: this file only proves that its
// header stands alone.
