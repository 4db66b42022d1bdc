#include <kitcom_spelllibrary.h>

// Declarations only: the libraries and the host implement the interfaces.
