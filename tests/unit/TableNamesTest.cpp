#include "TableNames.h"

#include <gtest/gtest.h>

TEST(TableNames, EveryTableCaseHasAReadableStableName)
{
    kvtest::expectReadableTableNames();
}
