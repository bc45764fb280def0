// A stand-in for NVIDIA's video encoder library (libnvidia-encode.so.1) on machines without an
// NVIDIA GPU: the encoder interface GStreamer's nvcodec plug-in drives, with a software encoder
// (x264, x265) behind it, so that GStreamer's own nvh264enc and nvh265enc register and write
// streams that play.
//
// It keeps the driver's rules that callers can get wrong. Sessions are opened on a CUDA context
// of the process's CUDA driver. Frames registered as CUDA device memory are read only through
// that driver's copy functions, with the session's context made current (and after the work
// queued on the session's input stream is done): a device pointer is never read directly.
// Structure versions must be those of interface 11.1, handles are checked, a picture larger than
// the device's maximum size is refused when the encoder is initialised, and a bitstream is
// locked only once it holds an encoded picture.
//
// The stand-in GPU encodes 8-bit 4:2:0 (NV12, YV12, IYUV and the 32-bit RGB formats), without
// B-frames (an encoder may use fewer than allowed) and synchronously: every picture's bitstream
// is ready when NvEncEncodePicture returns.
//
// Knobs for test scenarios (read at each call):
//   VUQ_STANDIN_NVENC_MAX_WIDTH   largest picture width the device encodes (default 4096)
//   VUQ_STANDIN_NVENC_MAX_HEIGHT  largest picture height (default 4096)

#include "nvenc_abi.hpp"
#include "software_encoder.hpp"

#include <vuqnv/driver/cuda.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Exports the two entry points of the encoder interface, and NvEncodeAPICreateInstance fills the
// caller's function table with this namespace's functions, which can be reached only through that
// table. Each function looks up its session by handle in a global map and holds that session's
// mutex for the whole call. Every buffer, registration and mapping a session hands out is owned by
// one of the session's maps and is checked by address before use. A caller opens a session on a
// CUDA context, initialises the encoder, and creates bitstream buffers plus either input buffers
// or registered and mapped device surfaces; only then does it encode. encode_picture copies the
// input into packed host planes, converts them to a 4:2:0 picture, runs the software encoder and
// stores the result in a bitstream buffer, which lock_bitstream hands out and unlock_bitstream
// releases.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace nvenc;
using nvenc_standin::Codec;
using nvenc_standin::EncodedPicture;
using nvenc_standin::EncoderSettings;
using nvenc_standin::Picture;
using nvenc_standin::SoftwareEncoder;

// Smallest width and height accepted, both by check_size and in the sizes reported by
// get_encode_caps.
constexpr uint32_t kMinSize = 16;
// Used only as the answer to the B-frame caps query; no picture is ever reported as a B-frame.
constexpr uint32_t kMaxBframes = 4;

// Reads a positive decimal size at each call, so a test can change a limit between calls. Unset,
// empty, zero, negative or non-numeric text all fall back, since strtol gives 0 for text without
// leading digits. Text after the digits is ignored, so "1920px" reads as 1920.
uint32_t env_size(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

uint32_t max_width() { return env_size("VUQ_STANDIN_NVENC_MAX_WIDTH", 4096); }
uint32_t max_height() { return env_size("VUQ_STANDIN_NVENC_MAX_HEIGHT", 4096); }

// The process's CUDA driver, found the way the driver's own encoder library finds it.
struct CudaDriver {
    // Filled by dlsym. Any of them may be null if the library lacks the symbol, and complete()
    // reports that.
    CUresult (*push)(CUcontext) = nullptr;
    CUresult (*pop)(CUcontext*) = nullptr;
    CUresult (*copy_2d)(const CUDA_MEMCPY2D*) = nullptr;
    CUresult (*stream_synchronize)(CUstream) = nullptr;

    bool complete() const { return push && pop && copy_2d && stream_synchronize; }
};

// Resolved once, on first use, through a function-local static, whose initialisation C++ runs
// exactly once even with concurrent callers. If libcuda.so.1 cannot be opened, every pointer stays
// null, so complete() is false and callers report a missing driver.
const CudaDriver& cuda() {
    static const CudaDriver driver = [] {
        CudaDriver d;
        void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return d;
        d.push = reinterpret_cast<CUresult (*)(CUcontext)>(dlsym(library, "cuCtxPushCurrent_v2"));
        d.pop = reinterpret_cast<CUresult (*)(CUcontext*)>(dlsym(library, "cuCtxPopCurrent_v2"));
        d.copy_2d = reinterpret_cast<CUresult (*)(const CUDA_MEMCPY2D*)>(dlsym(library, "cuMemcpy2D_v2"));
        d.stream_synchronize = reinterpret_cast<CUresult (*)(CUstream)>(dlsym(library, "cuStreamSynchronize"));
        return d;
    }();
    return driver;
}

// Makes a context current for the lifetime of the guard.
class ContextGuard {
public:
    // The push fails when the driver is incomplete or refuses the context. ok() reports this, and
    // the destructor then pops nothing, so a failed push leaves the thread's context stack as it
    // was.
    explicit ContextGuard(CUcontext context) {
        const CudaDriver& d = cuda();
        pushed_ = d.complete() && d.push(context) == CUDA_SUCCESS;
    }
    ~ContextGuard() {
        // Popping into a null output discards the popped context and restores whatever was current
        // before the guard.
        if (pushed_) cuda().pop(nullptr);
    }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
    bool ok() const { return pushed_; }

private:
    bool pushed_ = false;
};

// Where the planes of a surface lie, relative to its start.
struct PlaneLayout {
    size_t offset;
    size_t pitch;
    size_t width_bytes;
    size_t rows;
};

// Lists the same formats as kInputFormats. create_input_buffer and register_resource both check it
// before any layout is computed.
bool supported_format(uint32_t format) {
    switch (format) {
    case kFormatNv12:
    case kFormatYv12:
    case kFormatIyuv:
    case kFormatArgb:
    case kFormatAbgr: return true;
    default: return false;
    }
}

// The planes of a picture of `width` x `height` in a surface whose rows are `pitch` bytes apart
// and whose luma plane has `surface_rows` rows (the chroma planes follow it).
std::vector<PlaneLayout> plane_layout(uint32_t format, size_t pitch, uint32_t surface_rows, uint32_t width,
                                      uint32_t height) {
    // Chroma sizes round up: a 5-pixel-wide picture has 3 chroma columns.
    const size_t chroma_rows = (height + 1) / 2;
    const size_t chroma_width = (width + 1) / 2;
    // The second planar chroma plane starts after the whole first one, whose height follows the
    // surface's rows, not the picture's.
    const size_t surface_chroma_rows = (surface_rows + 1) / 2;
    const size_t luma = pitch * surface_rows;
    switch (format) {
    // Example: with pitch 2048, 1088 surface rows and a 1920x1080 picture, luma is at 0 (1920
    // bytes x 1080 rows) and the interleaved chroma is at 2048*1088 = 2228224 (1920 bytes x 540
    // rows).
    case kFormatNv12: return {{0, pitch, width, height}, {luma, pitch, chroma_width * 2, chroma_rows}};
    case kFormatYv12:  // Y, V, U; the chroma rows have half the pitch
    case kFormatIyuv:  // Y, U, V
        // Example: with pitch 2048 and 1088 surface rows, the first chroma plane starts at 2228224
        // with pitch 1024 and the second at 2228224 + 1024*544 = 2785280. Which of the two is U
        // depends on the format, and to_picture sorts that out.
        return {{0, pitch, width, height},
                {luma, pitch / 2, chroma_width, chroma_rows},
                {luma + pitch / 2 * surface_chroma_rows, pitch / 2, chroma_width, chroma_rows}};
    case kFormatArgb:
    // A single plane of four bytes per pixel.
    case kFormatAbgr: return {{0, pitch, size_t(width) * 4, height}};
    default: return {};
    }
}

// Gives the bytes in one row of the first plane: the width for the YUV formats, and width*4 for
// the 32-bit ones. It needs a supported format, because other formats yield no planes and there is
// no element 0; both callers check the format first.
size_t row_bytes(uint32_t format, uint32_t width) { return plane_layout(format, 0, 0, width, 1)[0].width_bytes; }

// Gives the buffer size for a surface whose luma rows equal the picture height, taken as the
// furthest end of any plane. Example: NV12 with pitch 1024 and height 100 gives max(102400, 102400
// + 1024*50) = 153600 bytes.
size_t surface_size(uint32_t format, size_t pitch, uint32_t width, uint32_t height) {
    size_t end = 0;
    for (const PlaneLayout& p : plane_layout(format, pitch, height, width, height)) {
        end = std::max(end, p.offset + p.pitch * p.rows);
    }
    return end;
}

// Planes copied out of a surface, each row of `width_bytes` bytes without gaps.
using HostPlanes = std::vector<std::vector<uint8_t>>;

uint8_t clamp_byte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Turns the planes of a picture of even width and height into the encoder's 4:2:0 picture.
Picture to_picture(uint32_t format, uint32_t width, uint32_t height, const HostPlanes& planes) {
    Picture pic;
    pic.width = width;
    pic.height = height;
    const uint32_t cw = pic.width / 2;
    const uint32_t ch = pic.height / 2;
    pic.y.resize(size_t(pic.width) * pic.height);
    pic.u.resize(size_t(cw) * ch);
    pic.v.resize(size_t(cw) * ch);
    const uint32_t src_cw = (width + 1) / 2;
    const uint32_t src_ch = (height + 1) / 2;

    if (format == kFormatArgb || format == kFormatAbgr) {
        // 32-bit pixels: B, G, R, A (ARGB) or R, G, B, A (ABGR) in memory. BT.601, limited range.
        const std::vector<uint8_t>& px = planes[0];
        // Byte positions of red and blue within a pixel; green is byte 1 in both formats.
        const int r_at = format == kFormatArgb ? 2 : 0;
        const int b_at = format == kFormatArgb ? 0 : 2;
        auto pixel = [&](uint32_t x, uint32_t y, int& r, int& g, int& b) {
            // Clamping the coordinates repeats the last column or row if a 2x2 block would run
            // past the edge.
            x = std::min(x, width - 1);
            y = std::min(y, height - 1);
            const uint8_t* p = px.data() + (size_t(y) * width + x) * 4;
            r = p[r_at];
            g = p[1];
            b = p[b_at];
        };
        for (uint32_t y = 0; y < pic.height; ++y) {
            for (uint32_t x = 0; x < pic.width; ++x) {
                int r, g, b;
                pixel(x, y, r, g, b);
                // Limited-range luma. White (255,255,255) gives ((220*255+128)>>8)+16 = 219+16 =
                // 235, and black gives 16.
                pic.y[size_t(y) * pic.width + x] = clamp_byte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            }
        }
        for (uint32_t y = 0; y < ch; ++y) {
            for (uint32_t x = 0; x < cw; ++x) {
                int rs = 0, gs = 0, bs = 0;
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        int r, g, b;
                        pixel(2 * x + dx, 2 * y + dy, r, g, b);
                        rs += r;
                        gs += g;
                        bs += b;
                    }
                }
                // Chroma comes from the average of each 2x2 block. For any grey the coefficients
                // of each sum to zero, so U and V both come to 128.
                const int r = rs / 4, g = gs / 4, b = bs / 4;
                pic.u[size_t(y) * cw + x] = clamp_byte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                pic.v[size_t(y) * cw + x] = clamp_byte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
        return pic;
    }

    // For planar and NV12 input, the luma rows are already packed at `width` bytes, so each row is
    // a straight copy.
    for (uint32_t y = 0; y < pic.height; ++y) {
        const uint8_t* row = planes[0].data() + size_t(std::min(y, height - 1)) * width;
        uint8_t* out = pic.y.data() + size_t(y) * pic.width;
        std::memcpy(out, row, width);
    }
    for (uint32_t y = 0; y < ch; ++y) {
        const size_t sy = std::min(y, src_ch - 1);
        for (uint32_t x = 0; x < cw; ++x) {
            const size_t sx = std::min(x, src_cw - 1);
            uint8_t u, v;
            // NV12 chroma rows hold U,V pairs, so a row is src_cw*2 bytes and U comes before V.
            if (format == kFormatNv12) {
                u = planes[1][sy * src_cw * 2 + sx * 2];
                v = planes[1][sy * src_cw * 2 + sx * 2 + 1];
            } else if (format == kFormatIyuv) {
                u = planes[1][sy * src_cw + sx];
                v = planes[2][sy * src_cw + sx];
            } else {
                v = planes[1][sy * src_cw + sx];
                u = planes[2][sy * src_cw + sx];
            }
            pic.u[size_t(y) * cw + x] = u;
            pic.v[size_t(y) * cw + x] = v;
        }
    }
    return pic;
}

// Objects of a session. Their addresses are the handles callers hold.
struct InputBuffer {
    uint32_t width, height, format;
    size_t pitch;
    std::vector<uint8_t> memory;
    bool locked = false;
};

// A caller's CUDA device surface as registered. device is never dereferenced here, only handed to
// the driver's copy. mappings counts the live Mapping objects, so unregistering a mapped resource
// can be refused.
struct Registration {
    CUdeviceptr device;
    uint32_t width, height, pitch, format;
    int mappings = 0;
};

// Each map call gets its own Mapping, so one registration can be mapped several times. The
// Mapping's address is what encode_picture receives as its input.
struct Mapping {
    Registration* registration;
};

// Holds one encoded picture. encode_picture sets encoded and unlock_bitstream clears it, so each
// picture can be locked once. While the buffer is locked, encode_picture refuses it, so the
// pointer handed out by lock_bitstream stays valid.
struct Bitstream {
    std::vector<uint8_t> data;
    bool encoded = false;
    bool locked = false;
    uint64_t timestamp = 0, duration = 0;
    uint32_t frame_idx = 0;
    bool idr = false;
};

// All state of one encoder. mutex serialises every interface call on the session. Each map owns
// its objects and keys them by the raw address given to the caller, so a handle is checked by
// lookup before use. width and height are the current encode size; max_width and max_height are
// the bound fixed at initialisation.
struct Session {
    std::mutex mutex;
    CUcontext context = nullptr;
    CUstream input_stream = nullptr;
    bool initialised = false;
    Codec codec = Codec::H264;
    uint32_t width = 0, height = 0, max_width = 0, max_height = 0;
    EncoderSettings settings;
    std::unique_ptr<SoftwareEncoder> encoder;
    // Set by open_encoder, so the first picture after initialise or reconfigure is an IDR picture.
    bool next_idr = true;
    std::map<InputBuffer*, std::unique_ptr<InputBuffer>> inputs;
    std::map<Registration*, std::unique_ptr<Registration>> registrations;
    std::map<Mapping*, std::unique_ptr<Mapping>> mappings;
    std::map<Bitstream*, std::unique_ptr<Bitstream>> bitstreams;
    // The text returned by get_last_error_string; only failures that go through fail() set it.
    std::string last_error;

    // Records the text and passes the status through, so a check can be written as return
    // s.fail(...).
    Status fail(Status status, std::string text) {
        last_error = std::move(text);
        return status;
    }
};

std::mutex sessions_mutex;
// Every open session, keyed by the handle given out, which is the Session's own address. Shared
// ownership lets a call that already found a session finish with it even if destroy_encoder
// removes the entry in the meantime.
std::map<void*, std::shared_ptr<Session>> sessions;

// Returns a counted reference, or null for an unknown or destroyed handle. sessions_mutex is held
// only for the lookup, not for the rest of the call.
std::shared_ptr<Session> find_session(void* handle) {
    std::lock_guard lock(sessions_mutex);
    auto it = sessions.find(handle);
    return it != sessions.end() ? it->second : nullptr;
}

// Sets codec only on a match; for an unknown GUID it is left untouched.
bool codec_of(const Guid& guid, Codec& codec) {
    if (guid == kCodecH264) {
        codec = Codec::H264;
        return true;
    }
    if (guid == kCodecHevc) {
        codec = Codec::Hevc;
        return true;
    }
    return false;
}

bool known_preset(const Guid& guid) {
    return std::any_of(std::begin(kPresets), std::end(kPresets), [&](const Guid& p) { return p == guid; });
}

// What a preset starts from; callers change the rate control, GOP and codec fields they care for.
void fill_preset(Codec codec, Config& config) {
    const uint32_t version = config.version;
    std::memset(&config, 0, sizeof config);
    config.version = version;
    config.profile = kProfileAutoselect;
    config.gop_length = 30;
    config.frame_interval_p = 1;
    config.frame_field_mode = kFrameFieldFrame;
    config.mv_precision = kMvQuarterPel;
    config.rc.version = kRcParamsVer;
    config.rc.rate_control_mode = kRcVbr;
    config.rc.const_qp = {28, 31, 25};
    if (codec == Codec::H264) {
        // The IDR period follows the GOP length of 30 pictures.
        config.codec.h264.idr_period = config.gop_length;
        config.codec.h264.chroma_format_idc = 1;
    } else {
        config.codec.hevc.idr_period = config.gop_length;
        config.codec.hevc.flags = 1u << kHevcChromaShift;
    }
}

// When H.264's IDR period is set, it replaces the GOP length, unless the GOP is infinite; HEVC's
// IDR period is not read. Example: gop_length 60 with idr_period 30 gives a settings GOP length of
// 30.
EncoderSettings settings_from(Codec codec, const InitializeParams& init, const Config& config) {
    EncoderSettings s;
    s.codec = codec;
    s.width = init.encode_width;
    s.height = init.encode_height;
    s.fps_num = init.frame_rate_num;
    s.fps_den = init.frame_rate_den;
    s.gop_length = config.gop_length;
    if (codec == Codec::H264 && config.codec.h264.idr_period != 0 && config.gop_length != kInfiniteGop) {
        s.gop_length = config.codec.h264.idr_period;
    }
    const RcParams& rc = config.rc;
    // Only constant QP and CBR are told apart; every other rate control mode reaches the encoder
    // as neither of them.
    s.constant_qp = rc.rate_control_mode == kRcConstQp;
    s.qp_intra = rc.const_qp.intra;
    s.qp_inter = rc.const_qp.inter_p;
    s.average_bit_rate = rc.average_bit_rate;
    s.max_bit_rate = rc.max_bit_rate;
    s.constant_bit_rate = rc.rate_control_mode == kRcCbr;
    s.access_unit_delimiters = codec == Codec::H264 ? (config.codec.h264.flags & kH264OutputAud) != 0
                                                    : (config.codec.hevc.flags & kHevcOutputAud) != 0;
    return s;
}

// Reads a surface of CUDA device memory through the driver, in the session's context.
Status read_device_surface(Session& s, const Registration& r, HostPlanes& planes) {
    // Only the encoder's picture is read; a surface may be larger (after a reconfiguration).
    const CudaDriver& d = cuda();
    if (!d.complete()) return s.fail(kErrDeviceNotExist, "the CUDA driver is not loaded");
    ContextGuard current(s.context);
    if (!current.ok()) return s.fail(kErrInvalidDevice, "cannot make the session's CUDA context current");
    // Waiting on the input stream first makes sure that any work the caller queued into the
    // surface has finished before the surface is read.
    if (s.input_stream != nullptr && d.stream_synchronize(s.input_stream) != CUDA_SUCCESS) {
        return s.fail(kErrGeneric, "the input stream failed");
    }
    // The layout follows the registered surface (its pitch, and its height as the number of luma
    // rows before chroma), while only the session's width x height is copied.
    for (const PlaneLayout& p : plane_layout(r.format, r.pitch, r.height, s.width, s.height)) {
        std::vector<uint8_t> plane(p.width_bytes * p.rows);
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
        copy.srcDevice = r.device + p.offset;
        copy.srcPitch = p.pitch;
        copy.dstMemoryType = CU_MEMORYTYPE_HOST;
        copy.dstHost = plane.data();
        // dstPitch equals the row width, so each host plane is packed with no gaps, as to_picture
        // expects.
        copy.dstPitch = p.width_bytes;
        copy.WidthInBytes = p.width_bytes;
        copy.Height = p.rows;
        if (d.copy_2d(&copy) != CUDA_SUCCESS) return s.fail(kErrMapFailed, "cannot copy the input surface");
        planes.push_back(std::move(plane));
    }
    return kSuccess;
}

// Packs the planes as read_device_surface does, but from the buffer's own memory. b.height is
// where the buffer's chroma starts, because create_input_buffer sized the buffer from that height.
HostPlanes read_host_surface(const Session& s, const InputBuffer& b) {
    HostPlanes planes;
    for (const PlaneLayout& p : plane_layout(b.format, b.pitch, b.height, s.width, s.height)) {
        std::vector<uint8_t> plane(p.width_bytes * p.rows);
        for (size_t row = 0; row < p.rows; ++row) {
            std::memcpy(plane.data() + row * p.width_bytes, b.memory.data() + p.offset + row * p.pitch,
                        p.width_bytes);
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

// Shared by initialise and reconfigure. A full config must carry kConfigVer; without one, the
// preset's defaults are used. The session's fields change only after the software encoder accepts
// the settings, so a refused reconfiguration leaves the running encoder as it was.
Status open_encoder(Session& s, const InitializeParams& init) {
    Config config;
    if (init.encode_config != nullptr) {
        if (init.encode_config->version != kConfigVer) return s.fail(kErrInvalidVersion, "wrong config version");
        config = *init.encode_config;
    } else {
        if (!known_preset(init.preset)) return s.fail(kErrInvalidParam, "unknown preset");
        config.version = kConfigVer;
        fill_preset(s.codec, config);
    }
    std::string error;
    EncoderSettings settings = settings_from(s.codec, init, config);
    auto encoder = nvenc_standin::make_software_encoder(settings, error);
    if (!encoder) return s.fail(kErrInvalidParam, "the encoder refused the settings: " + error);
    s.settings = settings;
    s.encoder = std::move(encoder);
    s.width = init.encode_width;
    s.height = init.encode_height;
    s.next_idr = true;
    return kSuccess;
}

// The limits are read from the environment at each call, so they match what get_encode_caps
// reports at that moment.
Status check_size(Session& s, uint32_t width, uint32_t height) {
    if (width < kMinSize || height < kMinSize || width > max_width() || height > max_height()) {
        return s.fail(kErrInvalidParam, "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                                            " is outside what the device encodes");
    }
    return kSuccess;
}

// Declares session_ and s in the calling function and holds the session mutex until that function
// returns. An unknown handle returns at once, before any pointer argument is checked.
#define WITH_SESSION(handle)                          \
    std::shared_ptr<Session> session_ = find_session(handle); \
    if (!session_) return kErrInvalidEncoderDevice;   \
    Session& s = *session_;                           \
    std::lock_guard session_lock_(s.mutex)

// The interface's functions.

Status open_encode_session_ex(OpenSessionParams* params, void** encoder) {
    if (params == nullptr || encoder == nullptr) return kErrInvalidPtr;
    if (params->version != kOpenSessionParamsVer) return kErrInvalidVersion;
    if (params->api_version != kApiVersion) return kErrInvalidVersion;
    if (params->device_type != kDeviceCuda) return kErrUnsupportedDevice;
    if (params->device == nullptr) return kErrInvalidDevice;
    // The device is taken as a CUcontext. Pushing it and popping it straight away proves the
    // driver accepts it, without leaving it current on the calling thread.
    auto context = static_cast<CUcontext>(params->device);
    {
        ContextGuard current(context);  // a context the driver does not know is refused
        if (!current.ok()) return kErrInvalidDevice;
    }
    // The Session's own address becomes the handle, and the global map holds the owning reference.
    auto session = std::make_shared<Session>();
    session->context = context;
    std::lock_guard lock(sessions_mutex);
    sessions.emplace(session.get(), session);
    *encoder = session.get();
    return kSuccess;
}

// Removing the entry first stops new calls from finding the session. Taking its mutex then waits
// for any call already in progress. The lock is released before the local reference goes, and the
// session and all its buffers are freed once no call holds it.
Status destroy_encoder(void* encoder) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(sessions_mutex);
        auto it = sessions.find(encoder);
        if (it == sessions.end()) return kErrInvalidEncoderDevice;
        session = std::move(it->second);
        sessions.erase(it);
    }
    std::lock_guard lock(session->mutex);
    return kSuccess;
}

Status get_encode_guid_count(void* encoder, uint32_t* count) {
    WITH_SESSION(encoder);
    if (count == nullptr) return kErrInvalidPtr;
    *count = 2;
    return kSuccess;
}

Status get_encode_guids(void* encoder, Guid* guids, uint32_t size, uint32_t* count) {
    WITH_SESSION(encoder);
    if (guids == nullptr || count == nullptr) return kErrInvalidPtr;
    const Guid all[] = {kCodecH264, kCodecHevc};
    *count = std::min<uint32_t>(size, 2);
    std::copy_n(all, *count, guids);
    return kSuccess;
}

// The profiles reported for each codec: three for H.264 and one for HEVC.
std::vector<Guid> profiles(Codec codec) {
    if (codec == Codec::H264) return {kProfileH264Baseline, kProfileH264Main, kProfileH264High};
    return {kProfileHevcMain};
}

Status get_encode_profile_guid_count(void* encoder, Guid codec_guid, uint32_t* count) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (count == nullptr) return kErrInvalidPtr;
    *count = static_cast<uint32_t>(profiles(codec).size());
    return kSuccess;
}

Status get_encode_profile_guids(void* encoder, Guid codec_guid, Guid* guids, uint32_t size, uint32_t* count) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (guids == nullptr || count == nullptr) return kErrInvalidPtr;
    const std::vector<Guid> all = profiles(codec);
    *count = std::min<uint32_t>(size, static_cast<uint32_t>(all.size()));
    std::copy_n(all.begin(), *count, guids);
    return kSuccess;
}

constexpr uint32_t kInputFormats[] = {kFormatNv12, kFormatYv12, kFormatIyuv, kFormatArgb, kFormatAbgr};

// The formats do not depend on the codec; the GUID is only checked.
Status get_input_format_count(void* encoder, Guid codec_guid, uint32_t* count) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (count == nullptr) return kErrInvalidPtr;
    *count = std::size(kInputFormats);
    return kSuccess;
}

Status get_input_formats(void* encoder, Guid codec_guid, uint32_t* formats, uint32_t size, uint32_t* count) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (formats == nullptr || count == nullptr) return kErrInvalidPtr;
    *count = std::min<uint32_t>(size, std::size(kInputFormats));
    std::copy_n(kInputFormats, *count, formats);
    return kSuccess;
}

// Size caps are read from the environment at each query, as check_size does. Example: with the
// default 4096x4096, the macroblock maximum is 256*256 = 65536.
Status get_encode_caps(void* encoder, Guid codec_guid, CapsParam* param, int* value) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (param == nullptr || value == nullptr) return kErrInvalidPtr;
    if (param->version != kCapsParamVer) return kErrInvalidVersion;
    const bool h264 = codec == Codec::H264;
    switch (param->caps_to_query) {
    case kCapsNumMaxBframes: *value = kMaxBframes; break;
    case kCapsSupportedRatecontrolModes: *value = 0x3f; break;
    case kCapsSupportCabac: *value = h264 ? 1 : 0; break;
    case kCapsLevelMax: *value = h264 ? 52 : 186; break;
    case kCapsLevelMin: *value = h264 ? 10 : 30; break;
    case kCapsWidthMax: *value = static_cast<int>(max_width()); break;
    case kCapsHeightMax: *value = static_cast<int>(max_height()); break;
    case kCapsWidthMin:
    case kCapsHeightMin: *value = kMinSize; break;
    case kCapsMbNumMax: *value = static_cast<int>((max_width() / 16) * (max_height() / 16)); break;
    case kCapsMbPerSecMax: *value = 1 << 24; break;
    case kCapsSupportDynResChange:
    case kCapsSupportDynBitrateChange:
    case kCapsSupportDynForceConstqp:
    case kCapsSupportCustomVbvBufSize:
    case kCapsSupportLookahead:
    case kCapsSupportTemporalAq:
    case kCapsSupportWeightedPrediction: *value = 1; break;
    default:
        // Queries outside the exposed range are refused; those inside it that are not listed above
        // report 0.
        if (param->caps_to_query < 0 || param->caps_to_query >= kCapsExposedCount) return kErrInvalidParam;
        *value = 0;  // field and async encoding, 4:4:4, 10 bit, lossless, LTR, ...
        break;
    }
    return kSuccess;
}

Status get_encode_preset_count(void* encoder, Guid codec_guid, uint32_t* count) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (count == nullptr) return kErrInvalidPtr;
    *count = std::size(kPresets);
    return kSuccess;
}

Status get_encode_preset_guids(void* encoder, Guid codec_guid, Guid* guids, uint32_t size, uint32_t* count) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec)) return kErrInvalidParam;
    if (guids == nullptr || count == nullptr) return kErrInvalidPtr;
    *count = std::min<uint32_t>(size, std::size(kPresets));
    std::copy_n(kPresets, *count, guids);
    return kSuccess;
}

Status get_encode_preset_config(void* encoder, Guid codec_guid, Guid preset, PresetConfig* config) {
    WITH_SESSION(encoder);
    Codec codec;
    if (!codec_of(codec_guid, codec) || !known_preset(preset)) return kErrInvalidParam;
    if (config == nullptr) return kErrInvalidPtr;
    // Both the outer structure and the embedded Config must carry their versions, since
    // fill_preset keeps the embedded one.
    if (config->version != kPresetConfigVer || config->preset.version != kConfigVer) return kErrInvalidVersion;
    fill_preset(codec, config->preset);
    return kSuccess;
}

// The tuning value is ignored, so the result is the same preset as without it.
Status get_encode_preset_config_ex(void* encoder, Guid codec_guid, Guid preset, uint32_t /*tuning*/,
                                   PresetConfig* config) {
    return get_encode_preset_config(encoder, codec_guid, preset, config);
}

// The checks run in order and the first failure returns. s.initialised is set only at the end, so
// a failed call can be made again; s.codec may already have been set by then, and the next call
// sets it again.
Status initialize_encoder(void* encoder, InitializeParams* init) {
    WITH_SESSION(encoder);
    if (init == nullptr) return kErrInvalidPtr;
    if (init->version != kInitializeParamsVer) return s.fail(kErrInvalidVersion, "wrong initialise version");
    if (s.initialised) return s.fail(kErrInvalidCall, "the encoder is initialised already");
    if (!codec_of(init->encode, s.codec)) return s.fail(kErrInvalidParam, "unknown codec");
    // Only synchronous encoding with picture types chosen by the encoder is accepted, which is
    // what encode_picture and lock_bitstream provide.
    if (init->enable_encode_async != 0) return s.fail(kErrUnsupportedParam, "no asynchronous encoding on Linux");
    if (init->enable_ptd != 1) return s.fail(kErrUnsupportedParam, "picture types are decided by the encoder");
    if (Status r = check_size(s, init->encode_width, init->encode_height); r != kSuccess) return r;
    if (init->encode_width % 2 != 0 || init->encode_height % 2 != 0) {
        return s.fail(kErrInvalidParam, "a 4:2:0 picture needs an even width and height");
    }
    // A zero or smaller maximum falls back to the encode size. Example: max_encode_width 0 with
    // encode_width 1920 gives 1920, while 3840 with 1920 gives 3840, which must then also fit the
    // device.
    s.max_width = std::max(init->max_encode_width, init->encode_width);
    s.max_height = std::max(init->max_encode_height, init->encode_height);
    if (Status r = check_size(s, s.max_width, s.max_height); r != kSuccess) return r;
    if (Status r = open_encoder(s, *init); r != kSuccess) return r;
    s.initialised = true;
    return kSuccess;
}

Status reconfigure_encoder(void* encoder, ReconfigureParams* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kReconfigureParamsVer || params->reinit.version != kInitializeParamsVer) {
        return s.fail(kErrInvalidVersion, "wrong reconfigure version");
    }
    if (!s.initialised) return s.fail(kErrEncoderNotInitialized, "the encoder is not initialised");
    const InitializeParams& init = params->reinit;
    Codec codec;
    // The codec GUID must be known and must equal the codec chosen at initialisation.
    if (!codec_of(init.encode, codec) || codec != s.codec) return s.fail(kErrInvalidParam, "another codec");
    if (init.encode_width > s.max_width || init.encode_height > s.max_height) {
        return s.fail(kErrInvalidParam, "larger than the size the encoder was initialised for");
    }
    if (init.encode_width % 2 != 0 || init.encode_height % 2 != 0) {
        return s.fail(kErrInvalidParam, "a 4:2:0 picture needs an even width and height");
    }
    // On success, the next picture is an IDR picture. Input surfaces larger than the new size are
    // still accepted, because only the top-left width x height is read.
    return open_encoder(s, init);
}

Status create_input_buffer(void* encoder, CreateInputBuffer* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kCreateInputBufferVer) return kErrInvalidVersion;
    if (!s.initialised) return s.fail(kErrEncoderNotInitialized, "the encoder is not initialised");
    if (!supported_format(params->buffer_format)) return s.fail(kErrInvalidParam, "unsupported input format");
    if (params->width == 0 || params->height == 0 || params->width > s.max_width ||
        params->height > s.max_height) {
        return s.fail(kErrInvalidParam, "input buffer size outside the encoder's");
    }
    auto buffer = std::make_unique<InputBuffer>();
    buffer->width = params->width;
    buffer->height = params->height;
    buffer->format = params->buffer_format;
    // Rounds the row up to a multiple of 256 bytes. Example: NV12 1000 wide gives
    // (1000+255)/256*256 = 1024, and ARGB 1000 wide gives 4000 rounded up to 4096.
    buffer->pitch = (row_bytes(buffer->format, buffer->width) + 255) / 256 * 256;
    // Sized for the whole surface at this buffer's height, so chroma follows height luma rows, as
    // read_host_surface expects.
    buffer->memory.resize(surface_size(buffer->format, buffer->pitch, buffer->width, buffer->height));
    params->input_buffer = buffer.get();
    s.inputs.emplace(buffer.get(), std::move(buffer));
    return kSuccess;
}

Status destroy_input_buffer(void* encoder, void* input) {
    WITH_SESSION(encoder);
    // Erasing frees the buffer. An unknown or already destroyed handle is reported as a bad
    // pointer.
    if (s.inputs.erase(static_cast<InputBuffer*>(input)) == 0) return kErrInvalidPtr;
    return kSuccess;
}

Status lock_input_buffer(void* encoder, LockInputBuffer* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kLockInputBufferVer) return kErrInvalidVersion;
    auto it = s.inputs.find(static_cast<InputBuffer*>(params->input_buffer));
    if (it == s.inputs.end()) return kErrInvalidPtr;
    // A second lock without an unlock in between fails.
    if (it->second->locked) return kErrLockBusy;
    it->second->locked = true;
    // The memory is never resized after creation, so this pointer stays valid until the buffer is
    // destroyed.
    params->buffer_data_ptr = it->second->memory.data();
    params->pitch = static_cast<uint32_t>(it->second->pitch);
    return kSuccess;
}

Status unlock_input_buffer(void* encoder, void* input) {
    WITH_SESSION(encoder);
    auto it = s.inputs.find(static_cast<InputBuffer*>(input));
    if (it == s.inputs.end()) return kErrInvalidPtr;
    if (!it->second->locked) return kErrInvalidCall;
    it->second->locked = false;
    return kSuccess;
}

Status create_bitstream_buffer(void* encoder, CreateBitstreamBuffer* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kCreateBitstreamBufferVer) return kErrInvalidVersion;
    if (!s.initialised) return s.fail(kErrEncoderNotInitialized, "the encoder is not initialised");
    auto buffer = std::make_unique<Bitstream>();
    // size is used only as a capacity hint; encode_picture replaces data with the encoded picture
    // whatever its size.
    buffer->data.reserve(params->size);
    params->bitstream_buffer = buffer.get();
    // The data pointer is given out only by lock_bitstream.
    params->bitstream_buffer_ptr = nullptr;
    s.bitstreams.emplace(buffer.get(), std::move(buffer));
    return kSuccess;
}

Status destroy_bitstream_buffer(void* encoder, void* buffer) {
    WITH_SESSION(encoder);
    if (s.bitstreams.erase(static_cast<Bitstream*>(buffer)) == 0) return kErrInvalidPtr;
    return kSuccess;
}

Status register_resource(void* encoder, RegisterResource* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kRegisterResourceVer) return kErrInvalidVersion;
    if (params->resource_type != kResourceCudaDevicePtr) {
        return s.fail(kErrUnimplemented, "only CUDA device memory can be registered");
    }
    if (params->buffer_usage != kUsageInputImage) return s.fail(kErrUnimplemented, "only input pictures");
    if (!supported_format(params->buffer_format)) return s.fail(kErrInvalidParam, "unsupported input format");
    if (params->resource_to_register == nullptr || params->width == 0 || params->height == 0) {
        return s.fail(kErrInvalidParam, "empty resource");
    }
    // Refuses a pitch below one row of the picture. Example: ARGB 1000 pixels wide needs a pitch
    // of at least 4000.
    if (params->pitch < row_bytes(params->buffer_format, params->width)) {
        return s.fail(kErrInvalidParam, "pitch below a row of the picture");
    }
    auto registration = std::make_unique<Registration>();
    // The address is stored as given and is read only through cuMemcpy2D, with the session's
    // context current.
    registration->device = reinterpret_cast<CUdeviceptr>(params->resource_to_register);
    registration->width = params->width;
    registration->height = params->height;
    registration->pitch = params->pitch;
    registration->format = params->buffer_format;
    params->registered_resource = registration.get();
    s.registrations.emplace(registration.get(), std::move(registration));
    return kSuccess;
}

Status unregister_resource(void* encoder, void* resource) {
    WITH_SESSION(encoder);
    auto it = s.registrations.find(static_cast<Registration*>(resource));
    if (it == s.registrations.end()) return kErrResourceNotRegistered;
    // A registration with live mappings is kept, so no Mapping is left pointing at a freed
    // Registration.
    if (it->second->mappings != 0) return s.fail(kErrInvalidCall, "the resource is still mapped");
    s.registrations.erase(it);
    return kSuccess;
}

Status map_input_resource(void* encoder, MapInputResource* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kMapInputResourceVer) return kErrInvalidVersion;
    auto it = s.registrations.find(static_cast<Registration*>(params->registered_resource));
    if (it == s.registrations.end()) return kErrResourceNotRegistered;
    // Each call adds one mapping to the registration's count; unmap_input_resource takes it away
    // again.
    auto mapping = std::make_unique<Mapping>(Mapping{it->second.get()});
    ++it->second->mappings;
    params->mapped_resource = mapping.get();
    // Reports the format given at registration.
    params->mapped_buffer_fmt = it->second->format;
    s.mappings.emplace(mapping.get(), std::move(mapping));
    return kSuccess;
}

Status unmap_input_resource(void* encoder, void* mapped) {
    WITH_SESSION(encoder);
    auto it = s.mappings.find(static_cast<Mapping*>(mapped));
    if (it == s.mappings.end()) return kErrResourceNotMapped;
    --it->second->registration->mappings;
    s.mappings.erase(it);
    return kSuccess;
}

Status encode_picture(void* encoder, PicParams* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kPicParamsVer) return s.fail(kErrInvalidVersion, "wrong picture version");
    if (!s.initialised) return s.fail(kErrEncoderNotInitialized, "the encoder is not initialised");
    // End of stream only asks for a flush. Every picture is finished when encode returns, so there
    // is nothing to flush and no bitstream is written.
    if ((params->encode_pic_flags & kPicEos) != 0) return kSuccess;  // nothing is held back

    auto out = s.bitstreams.find(static_cast<Bitstream*>(params->output_bitstream));
    if (out == s.bitstreams.end()) return s.fail(kErrInvalidPtr, "unknown bitstream buffer");
    // Writing into a locked buffer would change data the caller is reading, so it is refused.
    if (out->second->locked) return s.fail(kErrLockBusy, "the bitstream buffer is locked");

    HostPlanes planes;
    uint32_t format, width, height;
    // The input handle is looked up first among the mappings, then among the input buffers. The
    // two maps hold distinct objects, so one address can match at most one of them.
    if (auto m = s.mappings.find(static_cast<Mapping*>(params->input_buffer)); m != s.mappings.end()) {
        const Registration& r = *m->second->registration;
        format = r.format;
        width = r.width;
        height = r.height;
        // A surface smaller than the encode size is not read; the size check below then refuses
        // it.
        if (width >= s.width && height >= s.height) {
            if (Status st = read_device_surface(s, r, planes); st != kSuccess) return st;
        }
    } else if (auto b = s.inputs.find(static_cast<InputBuffer*>(params->input_buffer)); b != s.inputs.end()) {
        if (b->second->locked) return s.fail(kErrLockBusy, "the input buffer is locked");
        format = b->second->format;
        width = b->second->width;
        height = b->second->height;
        if (width >= s.width && height >= s.height) planes = read_host_surface(s, *b->second);
    } else {
        return s.fail(kErrInvalidPtr, "the input is neither a mapped resource nor an input buffer");
    }
    // Format and size are checked after the read; on failure, the copied planes are dropped.
    if (params->buffer_format != format) return s.fail(kErrInvalidParam, "the input has another format");
    if (params->input_width != s.width || params->input_height != s.height || width < s.width ||
        height < s.height) {
        return s.fail(kErrInvalidParam, "the picture size is not the encoder's");
    }
    const Picture picture = to_picture(format, s.width, s.height, planes);

    // An IDR picture is forced after initialise or reconfigure, or when the caller asks for IDR or
    // intra.
    const bool force_idr = s.next_idr || (params->encode_pic_flags & (kPicForceIdr | kPicForceIntra)) != 0;
    EncodedPicture encoded;
    if (!s.encoder->encode(picture, force_idr, encoded)) return s.fail(kErrGeneric, "the encoder failed");
    // Cleared only after a successful encode, so a first picture that failed still starts with IDR
    // when it is retried.
    s.next_idr = false;
    Bitstream& bs = *out->second;
    bs.data = std::move(encoded.data);
    bs.idr = encoded.idr;
    bs.encoded = true;
    // Timing and index pass through unchanged, for lock_bitstream to hand back.
    bs.timestamp = params->input_time_stamp;
    bs.duration = params->input_duration;
    bs.frame_idx = params->frame_idx;
    return kSuccess;
}

Status lock_bitstream(void* encoder, LockBitstream* params) {
    WITH_SESSION(encoder);
    if (params == nullptr) return kErrInvalidPtr;
    if (params->version != kLockBitstreamVer) return kErrInvalidVersion;
    auto it = s.bitstreams.find(static_cast<Bitstream*>(params->output_bitstream));
    if (it == s.bitstreams.end()) return kErrInvalidPtr;
    Bitstream& bs = *it->second;
    if (bs.locked) return kErrLockBusy;
    // Locking a buffer that holds no picture, or whose picture was already unlocked, is refused.
    if (!bs.encoded) return s.fail(kErrInvalidCall, "no picture was encoded into this bitstream buffer");
    bs.locked = true;
    // The pointer points into bs.data and stays valid until unlock, because encode_picture refuses
    // a locked buffer.
    params->bitstream_buffer_ptr = bs.data.data();
    params->bitstream_size_in_bytes = static_cast<uint32_t>(bs.data.size());
    params->output_time_stamp = bs.timestamp;
    params->output_duration = bs.duration;
    params->frame_idx = bs.frame_idx;
    // Only IDR or P is reported, as no B-frames are produced, together with a single slice in
    // frame structure.
    params->picture_type = bs.idr ? kPicIdr : kPicP;
    params->picture_struct = kPicStructFrame;
    params->num_slices = 1;
    params->hw_encode_status = 0;
    return kSuccess;
}

Status unlock_bitstream(void* encoder, void* buffer) {
    WITH_SESSION(encoder);
    auto it = s.bitstreams.find(static_cast<Bitstream*>(buffer));
    if (it == s.bitstreams.end()) return kErrInvalidPtr;
    if (!it->second->locked) return kErrInvalidCall;
    it->second->locked = false;
    // Clearing encoded means the same picture cannot be locked again.
    it->second->encoded = false;
    return kSuccess;
}

Status get_sequence_params(void* encoder, SequenceParamPayload* params) {
    WITH_SESSION(encoder);
    if (params == nullptr || params->sps_pps_buffer == nullptr || params->out_sps_pps_payload_size == nullptr) {
        return kErrInvalidPtr;
    }
    if (params->version != kSequenceParamPayloadVer) return kErrInvalidVersion;
    if (!s.initialised) return s.fail(kErrEncoderNotInitialized, "the encoder is not initialised");
    // The parameter sets come from the software encoder as it was last configured.
    const std::vector<uint8_t> sets = s.encoder->parameter_sets();
    if (sets.empty()) return s.fail(kErrGeneric, "no parameter sets");
    // A buffer that is too small is refused with no partial copy.
    if (sets.size() > params->in_buffer_size) return s.fail(kErrNotEnoughBuffer, "the parameter sets do not fit");
    std::memcpy(params->sps_pps_buffer, sets.data(), sets.size());
    *params->out_sps_pps_payload_size = static_cast<uint32_t>(sets.size());
    return kSuccess;
}

Status set_io_cuda_streams(void* encoder, void* input_stream, void* /*output_stream*/) {
    WITH_SESSION(encoder);
    // The input argument points to a CUstream and is dereferenced here. A null argument clears the
    // stream, and read_device_surface then skips the wait. The output stream is not used, because
    // encoding is synchronous.
    s.input_stream = input_stream != nullptr ? *static_cast<CUstream*>(input_stream) : nullptr;
    return kSuccess;
}

// The returned pointer points into the session's string; a later failure on the session replaces
// that text, and the pointer is gone with the session.
const char* get_last_error_string(void* encoder) {
    std::shared_ptr<Session> session = find_session(encoder);
    if (!session) return "invalid encoder";
    std::lock_guard lock(session->mutex);
    return session->last_error.c_str();
}

// Stubs for the table slots this encoder does not provide; each returns kErrUnimplemented whatever
// its arguments.
Status unimplemented_async(void*, EventParams*) { return kErrUnimplemented; }
Status unimplemented_open(void*, uint32_t, void**) { return kErrUnimplemented; }
Status unimplemented_one(void*, void*) { return kErrUnimplemented; }
Status unimplemented_invalidate(void*, uint64_t) { return kErrUnimplemented; }
Status unimplemented_sequence_ex(void*, InitializeParams*, SequenceParamPayload*) { return kErrUnimplemented; }

} // namespace

// Packs the major version above a 4-bit minor: a major of 11 and a minor of 1 give (11<<4)|1 =
// 177.
STANDIN_EXPORT Status NvEncodeAPIGetMaxSupportedVersion(uint32_t* version) {
    if (version == nullptr) return kErrInvalidPtr;
    *version = (kApiMajor << 4) | kApiMinor;
    return kSuccess;
}

// Fills the caller's table without allocating anything, so the call can be repeated. Only
// open_encode_session_ex opens sessions; the plain open_encode_session slot is a stub.
STANDIN_EXPORT Status NvEncodeAPICreateInstance(FunctionList* list) {
    if (list == nullptr) return kErrInvalidPtr;
    if (list->version != kFunctionListVer) return kErrInvalidVersion;
    list->open_encode_session = unimplemented_open;
    list->get_encode_guid_count = get_encode_guid_count;
    list->get_encode_profile_guid_count = get_encode_profile_guid_count;
    list->get_encode_profile_guids = get_encode_profile_guids;
    list->get_encode_guids = get_encode_guids;
    list->get_input_format_count = get_input_format_count;
    list->get_input_formats = get_input_formats;
    list->get_encode_caps = get_encode_caps;
    list->get_encode_preset_count = get_encode_preset_count;
    list->get_encode_preset_guids = get_encode_preset_guids;
    list->get_encode_preset_config = get_encode_preset_config;
    list->initialize_encoder = initialize_encoder;
    list->create_input_buffer = create_input_buffer;
    list->destroy_input_buffer = destroy_input_buffer;
    list->create_bitstream_buffer = create_bitstream_buffer;
    list->destroy_bitstream_buffer = destroy_bitstream_buffer;
    list->encode_picture = encode_picture;
    list->lock_bitstream = lock_bitstream;
    list->unlock_bitstream = unlock_bitstream;
    list->lock_input_buffer = lock_input_buffer;
    list->unlock_input_buffer = unlock_input_buffer;
    list->get_encode_stats = unimplemented_one;
    list->get_sequence_params = get_sequence_params;
    list->register_async_event = unimplemented_async;
    list->unregister_async_event = unimplemented_async;
    list->map_input_resource = map_input_resource;
    list->unmap_input_resource = unmap_input_resource;
    list->destroy_encoder = destroy_encoder;
    list->invalidate_ref_frames = unimplemented_invalidate;
    list->open_encode_session_ex = open_encode_session_ex;
    list->register_resource = register_resource;
    list->unregister_resource = unregister_resource;
    list->reconfigure_encoder = reconfigure_encoder;
    list->create_mv_buffer = unimplemented_one;
    list->destroy_mv_buffer = unimplemented_one;
    list->run_motion_estimation_only = unimplemented_one;
    list->get_last_error_string = get_last_error_string;
    list->set_io_cuda_streams = set_io_cuda_streams;
    list->get_encode_preset_config_ex = get_encode_preset_config_ex;
    list->get_sequence_param_ex = unimplemented_sequence_ex;
    return kSuccess;
}
