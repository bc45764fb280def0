#pragma once
// UTF-8 sequence checking shared by the validators and the lossy converter.

#include <cstddef>
#include <string_view>

namespace vuq_base::detail {

struct Utf8Step {
    std::size_t length;  // bytes of the sequence, or of the broken prefix to replace (at least 1)
    bool valid;
};

// Looks at the sequence starting at byte `i` of `bytes`.
inline Utf8Step utf8_step(std::string_view bytes, std::size_t i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t good = 1;
    while (good < len && i + good < bytes.size()) {
        auto next = static_cast<unsigned char>(bytes[i + good]);
        unsigned char min = good == 1 ? lo : 0x80;
        unsigned char max = good == 1 ? hi : 0xBF;
        if (next < min || next > max) break;
        ++good;
    }
    return {good, good == len};
}

}  // namespace vuq_base::detail
