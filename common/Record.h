// The codec of the records a run keeps in its journal: fixed-width numbers in little-endian order,
// texts as their bytes after their length. The reader never reads past the end: a record cut short
// or forged makes every later read fail, and Ok() tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class RecordWriter {
public:
    void U8(unsigned v) { bytes_ += static_cast<char>(v); }
    void U64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // A text of any character type, as the bytes of its units (UTF-16 on Windows for paths).
    template <class Char>
    void Text(const std::basic_string<Char>& text)
    {
        U64(text.size() * sizeof(Char));
        bytes_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(Char));
    }
    const std::string& Bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

class RecordReader {
public:
    explicit RecordReader(const std::string& bytes) : bytes_(bytes) {}
    unsigned U8()
    {
        if (Left() < 1) return Fail(), 0;
        return static_cast<unsigned char>(bytes_[pos_++]);
    }
    uint64_t U64()
    {
        if (Left() < 8) return Fail(), 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(bytes_[pos_++])} << (8 * i);
        return v;
    }
    // A count or an index: a value above most fails the record.
    size_t Below(uint64_t limit)
    {
        const uint64_t v = U64();
        if (v >= limit) return Fail(), 0;
        return static_cast<size_t>(v);
    }
    template <class Char>
    std::basic_string<Char> Text()
    {
        const uint64_t n = U64();
        if (n > Left() || n % sizeof(Char) != 0) return Fail(), std::basic_string<Char>();
        std::basic_string<Char> text(static_cast<size_t>(n / sizeof(Char)), Char());
        for (size_t i = 0; i < n; ++i) reinterpret_cast<char*>(text.data())[i] = bytes_[pos_ + i];
        pos_ += static_cast<size_t>(n);
        return text;
    }
    // True when every read so far found its bytes; AtEnd: and nothing is left.
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && pos_ == bytes_.size(); }
    size_t Left() const { return bytes_.size() - pos_; }

private:
    void Fail()
    {
        ok_ = false;
        pos_ = bytes_.size();
    }
    const std::string& bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};
