#include <laripc_bundlestreamfactory.h>
