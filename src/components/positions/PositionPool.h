#pragma once
// The positions of a load come from large blocks rather than one malloc each: loading 100,000
// positions and letting them go costs a few hundred allocations instead of 100,000, and a block
// is given back when its last position goes (a position a list row still holds keeps only its
// own block). For std::allocate_shared of single objects only.
#include <cstddef>
#include <new>

namespace app {
namespace position_pool {
// bytes at most kMaxObject; the memory stays valid until Release.
void* Allocate(std::size_t bytes, std::size_t align);
void Release(void* p) noexcept;
inline constexpr std::size_t kMaxObject = 1024;
}  // namespace position_pool

template <class T>
struct PositionPoolAllocator {
    using value_type = T;
    PositionPoolAllocator() = default;
    template <class U>
    PositionPoolAllocator(const PositionPoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(sizeof(T) <= position_pool::kMaxObject);
        if (n != 1) throw std::bad_alloc();
        return static_cast<T*>(position_pool::Allocate(sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { position_pool::Release(p); }
    template <class U>
    bool operator==(const PositionPoolAllocator<U>&) const noexcept { return true; }
};

}  // namespace app
