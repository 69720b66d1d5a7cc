// ZeroBuffer.h - the one way the page analysis takes memory.
// Every buffer of the analysis is zero-filled when it is allocated and freed
// when its owner leaves scope, so an early return or an exception never leaks.
// Lack of memory throws std::bad_alloc; the correction driver turns that into
// its no-memory failure.
#pragma once

#include <cstddef>
#include <new>

namespace analysis {

// Gives: count * size zero bytes (at least one byte), freed with FreeZeroed.
// Throws std::bad_alloc when the memory cannot be had or the size overflows.
void *AllocateZeroed(std::size_t count, std::size_t size);
void FreeZeroed(void *block);

template <class T>
class ZeroBuffer {
public:
    explicit ZeroBuffer(std::size_t count)
        : data_(static_cast<T *>(AllocateZeroed(count, sizeof(T)))), size_(count) {}
    ~ZeroBuffer() { FreeZeroed(data_); }
    ZeroBuffer(const ZeroBuffer &) = delete;
    ZeroBuffer &operator=(const ZeroBuffer &) = delete;

    T *get() { return data_; }
    const T *get() const { return data_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

private:
    T *data_;
    std::size_t size_;
};

}  // namespace analysis
