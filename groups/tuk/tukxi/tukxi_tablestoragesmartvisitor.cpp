#include <tukxi_tablestoragesmartvisitor.h>
