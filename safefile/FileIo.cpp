// The platform-independent parts of the payload's file access.
#include "safefile/FileIo.h"

#include <algorithm>
#include <cstring>

#include "common/PackErrors.h"

size_t MemorySource::Read(void* dst, size_t n)
{
    size_t count = std::min(n, size_ - pos_);
    if (count > 0) std::memcpy(dst, data_ + pos_, count);
    pos_ += count;
    return count;
}

void MemorySource::Seek(uint64_t offset)
{
    if (offset > size_) throw InvalidStreamOperation();
    pos_ = static_cast<size_t>(offset);
}
