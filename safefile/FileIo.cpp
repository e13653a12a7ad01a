// The platform-independent parts of the payload's file access.
#include "safefile/FileIo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

Result<size_t> MemorySource::Get(void* dst, size_t n)
{
    const size_t count = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
    if (count > 0) std::memcpy(dst, data_ + pos_, count);
    pos_ += count;
    return count;
}

// Past the end as a file allows it: reads there find nothing.
Status MemorySource::MoveTo(uint64_t offset)
{
    pos_ = static_cast<size_t>(std::min<uint64_t>(offset, SIZE_MAX));
    return {};
}
