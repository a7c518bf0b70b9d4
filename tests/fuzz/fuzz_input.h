// SPDX-License-Identifier: GPL-3.0-or-later
// Splits one fuzz input into the values a target needs (piece sizes, a
// metaint, a content type...) and the bytes it feeds. Every reader takes
// what is there and never fails, so every input is a valid test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace koriva::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte()
    {
        if (pos_ >= size_)
            return 0;
        return data_[pos_++];
    }

    std::uint16_t u16()
    {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }

    // Up to `n` bytes as text.
    std::string_view text(std::size_t n)
    {
        if (n > size_ - pos_)
            n = size_ - pos_;
        const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

    // A count byte, then that many size bytes (0..15 of them): the sizes of
    // the pieces the rest is fed in, used in turn. None means one piece.
    std::vector<std::size_t> piece_sizes()
    {
        std::vector<std::size_t> sizes(byte() % 16);
        for (auto& s : sizes)
            s = byte() + 1u;
        return sizes;
    }

    [[nodiscard]] const std::uint8_t* rest() const { return data_ + pos_; }
    [[nodiscard]] std::size_t rest_size() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Calls feed(piece, size) for the bytes cut in the sizes given (in turn),
// or in one piece when there are none.
template <typename Feed>
void feed_in_pieces(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& sizes, Feed&& feed)
{
    std::size_t pos = 0;
    std::size_t k = 0;
    while (pos < size) {
        std::size_t n = size - pos;
        if (!sizes.empty()) {
            n = sizes[k++ % sizes.size()];
            if (n > size - pos)
                n = size - pos;
        }
        feed(data + pos, n);
        pos += n;
    }
}

// A broken property: report it and stop the way a sanitizer would, so
// libFuzzer saves the input.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

}  // namespace koriva::fuzz
