#include <tukpi_rowmappingtransformerpartialimp.h>

// The template lives in the header.
