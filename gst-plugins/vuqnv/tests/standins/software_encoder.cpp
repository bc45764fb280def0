/*
 * Wraps the x264 and x265 libraries behind the SoftwareEncoder interface, turning 8-bit I420
 * pictures into Annex B H.264 or H.265 output. make_software_encoder checks the picture size,
 * picks the encoder by codec and calls its open, which maps EncoderSettings onto the library's
 * ultrafast/zerolatency preset with one thread and no B-frames. After a successful open, callers
 * may fetch parameter sets and pass pictures one at a time to encode. Each encoder numbers its
 * pictures with its own pts counter.
 */
#include "software_encoder.hpp"

#include <x264.h>
#include <x265.h>

#include <algorithm>
#include <climits>

namespace nvenc_standin {

namespace {


// A gop_length equal to this value asks for no periodic keyframes; any other value is clamped into
// 1..INT_MAX/2 below.
constexpr uint32_t kInfiniteGop = 0xffffffff;

// Both libraries take kilobits per second; the result rounds down but never reaches zero, so
// 8000000 gives 8000 and 999 gives 1.
uint32_t kbit(uint32_t bits_per_second) { return std::max<uint32_t>(1, bits_per_second / 1000); }

// Owns the x264 handle; open must succeed before parameter_sets or encode, which use encoder_
// without checking it.
class X264Encoder final : public SoftwareEncoder {
public:
    ~X264Encoder() override {
        if (encoder_ != nullptr) x264_encoder_close(encoder_);
    }

    bool open(const EncoderSettings& s, std::string& error) {
        x264_param_t p;
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
            error = "x264 has no ultrafast preset";
            return false;
        }
        p.i_log_level = X264_LOG_NONE;
        p.i_threads = 1;
        p.i_width = static_cast<int>(s.width);
        p.i_height = static_cast<int>(s.height);
        p.i_csp = X264_CSP_I420;
        // With fps_num 0 the rate is 30/1 whatever fps_den holds; a zero fps_den with a nonzero
        // fps_num falls back to 1, so 25/0 becomes 25/1.
        p.i_fps_num = s.fps_num != 0 ? s.fps_num : 30;
        p.i_fps_den = s.fps_num != 0 && s.fps_den != 0 ? s.fps_den : 1;
        p.b_vfr_input = 0;
        p.b_repeat_headers = 1;
        p.b_annexb = 1;
        p.b_aud = s.access_unit_delimiters ? 1 : 0;
        p.i_bframe = 0;
        if (s.gop_length == kInfiniteGop) {
            p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
        } else {
            // A gop_length of 0 becomes 1, making every picture a keyframe; keyint_min is then
            // lowered so it never exceeds the maximum.
            p.i_keyint_max = static_cast<int>(std::max<uint32_t>(1, std::min<uint32_t>(s.gop_length, INT_MAX / 2)));
            p.i_keyint_min = std::min(p.i_keyint_min, p.i_keyint_max);
        }
        // Constant QP wins over bit rate, and with neither set the encoder falls back to CRF; QP
        // is capped at 51, the top of the H.264 range.
        if (s.constant_qp) {
            p.rc.i_rc_method = X264_RC_CQP;
            p.rc.i_qp_constant = static_cast<int>(std::min<uint32_t>(s.qp_inter, 51));
        } else if (s.average_bit_rate != 0) {
            p.rc.i_rc_method = X264_RC_ABR;
            p.rc.i_bitrate = static_cast<int>(kbit(s.average_bit_rate));
            // Constant bit rate caps the VBV at the average rate, otherwise max_bit_rate caps it;
            // the buffer equals the cap, about one second of data.
            if (s.constant_bit_rate || s.max_bit_rate != 0) {
                p.rc.i_vbv_max_bitrate =
                    static_cast<int>(kbit(s.constant_bit_rate ? s.average_bit_rate : s.max_bit_rate));
                p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate;
            }
        } else {
            p.rc.i_rc_method = X264_RC_CRF;
            p.rc.f_rf_constant = 23;
        }
        encoder_ = x264_encoder_open(&p);
        if (encoder_ == nullptr) {
            error = "x264 refused the settings";
            return false;
        }
        return true;
    }

    // Keeps only SPS and PPS units from the header call, in library order and with their Annex B
    // start codes; returns empty if the call fails.
    std::vector<uint8_t> parameter_sets() override {
        std::vector<uint8_t> out;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(encoder_, &nals, &count) < 0) return out;
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
            out.insert(out.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        }
        return out;
    }

    // The planes point straight into the picture's buffers, and the strides assume tightly packed
    // rows of width and width/2 bytes.
    bool encode(const Picture& picture, bool force_idr, EncodedPicture& out) override {
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        in.img.plane[0] = const_cast<uint8_t*>(picture.y.data());
        in.img.plane[1] = const_cast<uint8_t*>(picture.u.data());
        in.img.plane[2] = const_cast<uint8_t*>(picture.v.data());
        in.img.i_stride[0] = static_cast<int>(picture.width);
        in.img.i_stride[1] = in.img.i_stride[2] = static_cast<int>(picture.width / 2);
        in.i_type = force_idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
        in.i_pts = pts_++;
        x264_picture_t result;
        x264_nal_t* nals = nullptr;
        int count = 0;
        const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &result);
        // A zero size, such as a picture held back with no output yet, is reported as failure.
        if (size <= 0) return false;
        // Takes size bytes from the first payload, relying on x264 placing all NAL payloads of one
        // call back to back.
        out.data.assign(nals[0].p_payload, nals[0].p_payload + size);
        out.idr = result.b_keyframe != 0;
        return true;
    }

private:
    x264_t* encoder_ = nullptr;
    int64_t pts_ = 0;
};

// Keeps param_ alive for its whole life because encode passes it to x265_picture_init; the
// destructor closes the encoder before freeing it.
class X265Encoder final : public SoftwareEncoder {
public:
    ~X265Encoder() override {
        if (encoder_ != nullptr) x265_encoder_close(encoder_);
        if (param_ != nullptr) x265_param_free(param_);
    }

    bool open(const EncoderSettings& s, std::string& error) {
        param_ = x265_param_alloc();
        if (param_ == nullptr || x265_param_default_preset(param_, "ultrafast", "zerolatency") < 0) {
            error = "x265 has no ultrafast preset";
            return false;
        }
        x265_param* p = param_;
        p->logLevel = X265_LOG_NONE;
        // These fields limit x265 to minimal threading, matching the single thread given to x264.
        p->frameNumThreads = 1;
        p->numaPools = "1";
        p->bEnableWavefront = 0;
        p->sourceWidth = static_cast<int>(s.width);
        p->sourceHeight = static_cast<int>(s.height);
        p->internalCsp = X265_CSP_I420;
        p->fpsNum = s.fps_num != 0 ? s.fps_num : 30;
        p->fpsDenom = s.fps_num != 0 && s.fps_den != 0 ? s.fps_den : 1;
        p->bRepeatHeaders = 1;
        p->bAnnexB = 1;
        p->bEnableAccessUnitDelimiters = s.access_unit_delimiters ? 1 : 0;
        p->bframes = 0;
        p->lookaheadDepth = 0;
        if (s.gop_length == kInfiniteGop) {
            // A keyframeMax of -1 asks x265 for no periodic keyframes.
            p->keyframeMax = -1;
        } else {
            p->keyframeMax = static_cast<int>(std::max<uint32_t>(1, std::min<uint32_t>(s.gop_length, INT_MAX / 2)));
            p->keyframeMin = std::min(p->keyframeMin, p->keyframeMax);
        }
        if (s.constant_qp) {
            p->rc.rateControlMode = X265_RC_CQP;
            p->rc.qp = static_cast<int>(std::min<uint32_t>(s.qp_inter, 51));
        } else if (s.average_bit_rate != 0) {
            p->rc.rateControlMode = X265_RC_ABR;
            p->rc.bitrate = static_cast<int>(kbit(s.average_bit_rate));
            if (s.constant_bit_rate || s.max_bit_rate != 0) {
                p->rc.vbvMaxBitrate =
                    static_cast<int>(kbit(s.constant_bit_rate ? s.average_bit_rate : s.max_bit_rate));
                p->rc.vbvBufferSize = p->rc.vbvMaxBitrate;
            }
        } else {
            // CRF here defaults to 28, against 23 for x264.
            p->rc.rateControlMode = X265_RC_CRF;
            p->rc.rfConstant = 28;
        }
        encoder_ = x265_encoder_open(p);
        if (encoder_ == nullptr) {
            error = "x265 refused the settings";
            return false;
        }
        return true;
    }

    // Same as the x264 version, but also keeps the VPS that H.265 needs.
    std::vector<uint8_t> parameter_sets() override {
        std::vector<uint8_t> out;
        x265_nal* nals = nullptr;
        uint32_t count = 0;
        if (x265_encoder_headers(encoder_, &nals, &count) < 0) return out;
        for (uint32_t i = 0; i < count; ++i) {
            if (nals[i].type != NAL_UNIT_VPS && nals[i].type != NAL_UNIT_SPS && nals[i].type != NAL_UNIT_PPS) {
                continue;
            }
            out.insert(out.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        }
        return out;
    }

    bool encode(const Picture& picture, bool force_idr, EncodedPicture& out) override {
        x265_picture in;
        x265_picture_init(param_, &in);
        in.planes[0] = const_cast<uint8_t*>(picture.y.data());
        in.planes[1] = const_cast<uint8_t*>(picture.u.data());
        in.planes[2] = const_cast<uint8_t*>(picture.v.data());
        in.stride[0] = static_cast<int>(picture.width);
        in.stride[1] = in.stride[2] = static_cast<int>(picture.width / 2);
        in.bitDepth = 8;
        in.colorSpace = X265_CSP_I420;
        in.sliceType = force_idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
        in.pts = pts_++;
        x265_picture result;
        x265_picture_init(param_, &result);
        x265_nal* nals = nullptr;
        uint32_t count = 0;
        // No output or zero NAL units counts as failure; otherwise out.data is cleared and each
        // unit is appended in turn.
        if (x265_encoder_encode(encoder_, &nals, &count, &in, &result) <= 0 || count == 0) return false;
        out.data.clear();
        for (uint32_t i = 0; i < count; ++i) {
            out.data.insert(out.data.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        }
        out.idr = result.sliceType == X265_TYPE_IDR;
        return true;
    }

private:
    x265_param* param_ = nullptr;
    x265_encoder* encoder_ = nullptr;
    int64_t pts_ = 0;
};

} // namespace

// Rejects zero or odd sizes because the chroma planes are half the luma width and height; a width
// of 1921 would give 960-byte chroma rows and lose a column. Any codec other than H264 gets the
// x265 encoder, and a failed open returns null with error set.
std::unique_ptr<SoftwareEncoder> make_software_encoder(const EncoderSettings& settings, std::string& error) {
    if (settings.width == 0 || settings.height == 0 || settings.width % 2 != 0 || settings.height % 2 != 0) {
        error = "a 4:2:0 picture needs an even width and height";
        return nullptr;
    }
    if (settings.codec == Codec::H264) {
        auto encoder = std::make_unique<X264Encoder>();
        if (!encoder->open(settings, error)) return nullptr;
        return encoder;
    }
    auto encoder = std::make_unique<X265Encoder>();
    if (!encoder->open(settings, error)) return nullptr;
    return encoder;
}

} // namespace nvenc_standin
