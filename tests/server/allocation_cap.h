// Test seam: while an AllocationCap is alive, every operator new asking for
// more than the cap throws std::bad_alloc, as a machine out of memory would.
// Works by replacing the global operator new and delete of this test program.
#pragma once

#include <cstddef>

namespace tarvikapp {

class AllocationCap {
public:
    explicit AllocationCap(std::size_t max_bytes);
    ~AllocationCap();
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;
};

}  // namespace tarvikapp
