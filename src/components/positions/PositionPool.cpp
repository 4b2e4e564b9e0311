#include "PositionPool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace app::position_pool {
namespace {

// A block is aligned to its size, so an object finds its block's header by masking its address.
constexpr std::size_t kBlock = 64 * 1024;

struct alignas(64) Header {
    // One for each live object, plus one while the block is the thread's current one: whoever
    // brings it to 0 frees the block.
    std::atomic<std::uint32_t> holds{1};
    std::size_t used = sizeof(Header);
};
static_assert(sizeof(Header) <= kBlock / 16);

void Drop(Header* h) noexcept {
    if (h->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        h->~Header();
        ::operator delete(static_cast<void*>(h), std::align_val_t(kBlock));
    }
}

struct Current {
    Header* block = nullptr;
    ~Current() {
        if (block) Drop(block);
    }
};
thread_local Current current;

}  // namespace

void* Allocate(std::size_t bytes, std::size_t align) {
    Header* h = current.block;
    std::size_t at = h ? (h->used + align - 1) / align * align : 0;
    if (!h || at + bytes > kBlock) {
        // The aligned operator new, not std::aligned_alloc: MSVC has no aligned_alloc.
        void* raw = ::operator new(kBlock, std::align_val_t(kBlock));
        Header* fresh = new (raw) Header;
        if (h) Drop(h);   // no longer handed out from; freed with its last object
        current.block = h = fresh;
        at = (h->used + align - 1) / align * align;
    }
    h->used = at + bytes;
    h->holds.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<char*>(h) + at;
}

void Release(void* p) noexcept {
    Drop(reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlock - 1)));
}

}  // namespace app::position_pool
