#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace qvx::twain {

// Memory that crosses to the application: answer containers and native pictures. On this
// platform a handle is the block's own address (locking it gives the pointer back) and every
// block comes from the C heap, so that the application frees it with free() as the standard
// asks of it.
class HandleAllocator {
  public:
    virtual ~HandleAllocator() = default;
    // A zero-filled block of `size` bytes (at least 1), or null when there is no memory.
    virtual void* allocate(std::size_t size);
    // Grows `block` from `old_size` to `size` bytes and zero-fills the new bytes. Null, with
    // `block` still valid and unchanged, when there is no memory.
    virtual void* grow(void* block, std::size_t old_size, std::size_t size);
};

// The process's allocator: calloc and realloc.
HandleAllocator& heap_allocator();

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
// A block the source still holds; given away with release().
using OwnedBlock = std::unique_ptr<unsigned char, FreeBlock>;

}  // namespace qvx::twain
