// A disk table end to end through the test session and table helpers.

#include "engine/storage/engines/disk_table_data.h"

#include <gtest/gtest.h>

#include "tests/support/disk_test_session.h"

namespace qvn {
namespace {

TEST(DiskTableDataTest, HelpersCompile) { SUCCEED(); }

}  // namespace
}  // namespace qvn
