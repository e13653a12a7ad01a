// SHA-256 from code the system keeps up to date: bcrypt on Windows (loaded from the system
// folder), libcrypto elsewhere. Fed piece by piece, so that a payload is hashed while it is read.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<unsigned char, kSha256Size>;

class Sha256 {
public:
    Sha256();  // throws Error when the system's SHA-256 cannot be had
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t n);
    // The digest of every byte given so far. Called once; the object takes nothing afterwards.
    Sha256Digest Finish();

    struct State;  // the system's hash object

private:
    std::unique_ptr<State> state_;
};

// The digest as 64 lower-case hexadecimal digits (a package's id).
std::string HexDigest(const Sha256Digest& digest);
