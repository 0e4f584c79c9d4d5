/*
 * Routes the program's operator new and delete through malloc and free, refusing a single request
 * larger than a shared limit. The limit looks at each request's size, not at the total in use. The
 * throwing forms turn a refusal into std::bad_alloc, the nothrow forms into null.
 */
#include "tests/server/allocation_cap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Shared by all threads. SIZE_MAX means no limit, and a destroyed AllocationCap sets it back to
// that.
std::atomic<std::size_t> g_cap{SIZE_MAX};

void* allocate(std::size_t n) {
    if (n > g_cap.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which the callers would take for failure.
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

namespace tarvikapp {

AllocationCap::AllocationCap(std::size_t max_bytes) {
    g_cap.store(max_bytes);
}

AllocationCap::~AllocationCap() {
    g_cap.store(SIZE_MAX);
}

}  // namespace tarvikapp

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
