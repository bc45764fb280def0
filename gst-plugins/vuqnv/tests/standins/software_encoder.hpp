#pragma once
// The software encoder inside the NVENC stand-in: x264 for H.264 and x265 for H.265, both writing
// an Annex B byte stream with the parameter sets in front of every IDR picture, so that what the
// stand-in hands out plays in any decoder. Pictures come in as 8-bit 4:2:0 planes (I420).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nvenc_standin {

enum class Codec { H264, Hevc };

struct EncoderSettings {
    Codec codec = Codec::H264;
    uint32_t width = 0;  // even, as 4:2:0 pictures must be

    uint32_t height = 0;
    uint32_t fps_num = 30;
    uint32_t fps_den = 1;
    uint32_t gop_length = 30;  // 0xffffffff: only the first picture is an IDR picture
    bool constant_qp = false;
    uint32_t qp_intra = 23;
    uint32_t qp_inter = 23;
    uint32_t average_bit_rate = 0;  // bits per second; 0 lets the encoder pick a quality
    uint32_t max_bit_rate = 0;
    bool constant_bit_rate = false;
    bool access_unit_delimiters = false;
};

// One 4:2:0 picture of the encoder's size: Y, then U and V of half width and height.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> y, u, v;
};

struct EncodedPicture {
    std::vector<uint8_t> data;
    bool idr = false;
};

class SoftwareEncoder {
public:
    virtual ~SoftwareEncoder() = default;
    // The parameter sets (SPS and PPS, for H.265 also the VPS) as an Annex B byte stream.
    virtual std::vector<uint8_t> parameter_sets() = 0;
    // Encodes one picture; the output belongs to that picture (no reordering, no delay).
    virtual bool encode(const Picture& picture, bool force_idr, EncodedPicture& out) = 0;
};

// Null with a reason when the settings cannot be met.
std::unique_ptr<SoftwareEncoder> make_software_encoder(const EncoderSettings& settings,
                                                       std::string& error);

} // namespace nvenc_standin
