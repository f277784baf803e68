// Counts every allocation of the process through operator new, so a benchmark can show that
// its loop makes none. Linked into the benchmark alone.
#pragma once

#include <cstddef>

std::size_t AllocationCount() noexcept;
