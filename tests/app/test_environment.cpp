#include "tests/app/window_test_support.h"

// Registered before RUN_ALL_TESTS; its SetUp runs once the test main's QApplication exists.
static ::testing::Environment* const kToolLook =
    ::testing::AddGlobalTestEnvironment(new ToolLookEnvironment);
