// The engine's tests compare thread counts on small inputs, which the engine would reduce on
// one thread: every parallel region of theirs wakes its team, whatever the work.
#include "kelvo/parallel_work.h"

#include <gtest/gtest.h>

namespace {

struct parallel_paths : ::testing::Environment {
    void SetUp() override { parallel_work() = parallel_work_thresholds{0, 0, 0}; }
};

const ::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(new parallel_paths);

} // namespace
