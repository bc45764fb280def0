#pragma once
// Our declarations of the part of NVIDIA's video encoder interface (NVENC) that GStreamer's nvcodec
// plug-in calls, in the binary form of interface version 11.1 on x86-64 Linux, the version
// GStreamer 1.22's nvcodec was built with. Only the fields the stand-in reads or writes carry
// names; the rest are kept as reserved space so that every structure has the interface's size,
// which the checks at the end of this file hold to.

#include <cstddef>
#include <cstdint>

namespace nvenc {

inline constexpr uint32_t kApiMajor = 11;
inline constexpr uint32_t kApiMinor = 1;
// The interface version as callers pass it: major in the low byte, minor in the top byte.
inline constexpr uint32_t api_version(uint32_t major, uint32_t minor) { return major | (minor << 24); }
// Works out to 11 | (1 << 24) = 0x0100000B; every struct_version constant below is built from it,
// so changing kApiMajor or kApiMinor changes them all.
inline constexpr uint32_t kApiVersion = api_version(kApiMajor, kApiMinor);
// The version word each structure carries: interface version, structure revision, a marker,
// and for some structures a flag in the top bit.
inline constexpr uint32_t struct_version(uint32_t revision, bool top_bit = false) {
    // The revision sits in bits 16 to 23, the marker 0x7 in bits 28 to 30 and the flag in bit 31;
    // for example struct_version(7, true) = 0x0100000B | 0x70000 | 0x70000000 | 0x80000000 =
    // 0xF107000B.
    return kApiVersion | (revision << 16) | (0x7u << 28) | (top_bit ? 0x80000000u : 0u);
}

// Sixteen bytes with no padding (4 + 2 + 2 + 8), so a Guid inside a structure takes the same 16
// bytes as in the interface, which the asserted offsets of Config and InitializeParams rely on.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Two Guids are equal only when all four parts match; data4 is compared byte by byte because
// arrays have no equality operator of their own.
inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

// Codecs.
inline constexpr Guid kCodecH264{0x6bc82762, 0x4e63, 0x4ca4, {0xaa, 0x85, 0x1e, 0x50, 0xf3, 0x21, 0xf6, 0xbf}};
inline constexpr Guid kCodecHevc{0x790cdc88, 0x4522, 0x4d7b, {0x94, 0x25, 0xbd, 0xa9, 0x97, 0x5f, 0x76, 0x03}};

// Profiles.
inline constexpr Guid kProfileAutoselect{0xbfd6f8e7, 0x233c, 0x4341, {0x8b, 0x3e, 0x48, 0x18, 0x52, 0x38, 0x03, 0xf4}};
inline constexpr Guid kProfileH264Baseline{0x0727bcaa, 0x78c4, 0x4c83, {0x8c, 0x2f, 0xef, 0x3d, 0xff, 0x26, 0x7c, 0x6a}};
inline constexpr Guid kProfileH264Main{0x60b5c1d4, 0x67fe, 0x4790, {0x94, 0xd5, 0xc4, 0x72, 0x6d, 0x7b, 0x6e, 0x6d}};
inline constexpr Guid kProfileH264High{0xe7cbc309, 0x4f7a, 0x4b89, {0xaf, 0x2a, 0xd5, 0x37, 0xc9, 0x2b, 0xe3, 0x10}};
inline constexpr Guid kProfileHevcMain{0xb514c39a, 0xb55b, 0x40fa, {0x87, 0x8f, 0xf1, 0x25, 0x3b, 0x4d, 0xfd, 0xec}};

// Presets: the older named ones and P1 (fastest) to P7 (slowest).
inline constexpr Guid kPresets[] = {
    {0xb2dfb705, 0x4ebd, 0x4c49, {0x9b, 0x5f, 0x24, 0xa7, 0x77, 0xd3, 0xe5, 0x87}},  // default
    {0x60e4c59f, 0xe846, 0x4484, {0xa5, 0x6d, 0xcd, 0x45, 0xbe, 0x9f, 0xdd, 0xf6}},  // hp
    {0x34dba71d, 0xa77b, 0x4b8f, {0x9c, 0x3e, 0xb6, 0xd5, 0xda, 0x24, 0xc0, 0x12}},  // hq
    {0x82e3e450, 0xbdbb, 0x4e40, {0x98, 0x9c, 0x82, 0xa9, 0x0d, 0xf9, 0xef, 0x32}},  // bd
    {0x49df21c5, 0x6dfa, 0x4feb, {0x97, 0x87, 0x6a, 0xcc, 0x9e, 0xff, 0xb7, 0x26}},  // low latency
    {0xc5f733b9, 0xea97, 0x4cf9, {0xbe, 0xc2, 0xbf, 0x78, 0xa7, 0x4f, 0xd1, 0x05}},  // low latency hq
    {0x67082a44, 0x4bad, 0x48fa, {0x98, 0xea, 0x93, 0x05, 0x6d, 0x15, 0x0a, 0x58}},  // low latency hp
    {0xd5bfb716, 0xc604, 0x44e7, {0x9b, 0xb8, 0xde, 0xa5, 0x51, 0x0f, 0xc3, 0xac}},  // lossless
    {0x149998e7, 0x2364, 0x411d, {0x82, 0xef, 0x17, 0x98, 0x88, 0x09, 0x34, 0x09}},  // lossless hp
    {0xfc0a8d3e, 0x45f8, 0x4cf8, {0x80, 0xc7, 0x29, 0x88, 0x71, 0x59, 0x0e, 0xbf}},  // P1
    {0xf581cfb8, 0x88d6, 0x4381, {0x93, 0xf0, 0xdf, 0x13, 0xf9, 0xc2, 0x7d, 0xab}},  // P2
    {0x36850110, 0x3a07, 0x441f, {0x94, 0xd5, 0x36, 0x70, 0x63, 0x1f, 0x91, 0xf6}},  // P3
    {0x90a7b826, 0xdf06, 0x4862, {0xb9, 0xd2, 0xcd, 0x6d, 0x73, 0xa0, 0x86, 0x81}},  // P4
    {0x21c6e6b4, 0x297a, 0x4cba, {0x99, 0x8f, 0xb6, 0xcb, 0xde, 0x72, 0xad, 0xe3}},  // P5
    {0x8e75c279, 0x6299, 0x4ab6, {0x83, 0x02, 0x0b, 0x21, 0x5a, 0x33, 0x5c, 0xf5}},  // P6
    {0x84848c12, 0x6f71, 0x4c13, {0x93, 0x1b, 0x53, 0xe2, 0x83, 0xf5, 0x79, 0x74}},  // P7
};

// Results.
enum Status : int {
    // Codes take consecutive values from zero, so each number is the code's position:
    // kErrInvalidParam is 8 and kErrUnimplemented is 22; inserting or reordering a name here would
    // shift every later value callers see.
    kSuccess = 0,
    kErrNoEncodeDevice,
    kErrUnsupportedDevice,
    kErrInvalidEncoderDevice,
    kErrInvalidDevice,
    kErrDeviceNotExist,
    kErrInvalidPtr,
    kErrInvalidEvent,
    kErrInvalidParam,
    kErrInvalidCall,
    kErrOutOfMemory,
    kErrEncoderNotInitialized,
    kErrUnsupportedParam,
    kErrLockBusy,
    kErrNotEnoughBuffer,
    kErrInvalidVersion,
    kErrMapFailed,
    kErrNeedMoreInput,
    kErrEncoderBusy,
    kErrEventNotRegistered,
    kErrGeneric,
    kErrIncompatibleClientKey,
    kErrUnimplemented,
    kErrResourceRegisterFailed,
    kErrResourceNotRegistered,
    kErrResourceNotMapped,
};

// Capability queries, by their position in the interface's list.
enum Caps : int {
    // Only the queries named here have values and the numbers between them are left out, so each
    // value must stay the query's index rather than be renumbered to close the gaps.
    kCapsNumMaxBframes = 0,
    kCapsSupportedRatecontrolModes = 1,
    kCapsSupportFieldEncoding = 2,
    kCapsSupportCabac = 7,
    kCapsLevelMax = 13,
    kCapsLevelMin = 14,
    kCapsWidthMax = 16,
    kCapsHeightMax = 17,
    kCapsSupportDynResChange = 19,
    kCapsSupportDynBitrateChange = 20,
    kCapsSupportDynForceConstqp = 21,
    kCapsSupportDynRcmodeChange = 22,
    kCapsSupportCustomVbvBufSize = 26,
    kCapsAsyncEncodeSupport = 30,
    kCapsMbNumMax = 31,
    kCapsMbPerSecMax = 32,
    kCapsSupportYuv444Encode = 33,
    kCapsSupportLosslessEncode = 34,
    kCapsSupportLookahead = 37,
    kCapsSupportTemporalAq = 38,
    kCapsSupport10bitEncode = 39,
    kCapsNumMaxLtrFrames = 40,
    kCapsSupportWeightedPrediction = 41,
    kCapsSupportBframeRefMode = 43,
    kCapsWidthMin = 45,
    kCapsHeightMin = 46,
    kCapsSupportMultipleRefFrames = 47,
    kCapsExposedCount = 51,
};

// Input buffer formats (bit flags).
enum BufferFormat : uint32_t {
    // Each format is a single bit, so several fit in one word, e.g. kFormatNv12 | kFormatYuv444 =
    // 0x1001.
    kFormatUndefined = 0,
    kFormatNv12 = 0x1,
    kFormatYv12 = 0x10,
    kFormatIyuv = 0x100,
    kFormatYuv444 = 0x1000,
    kFormatYuv420_10bit = 0x10000,
    kFormatYuv444_10bit = 0x100000,
    kFormatArgb = 0x1000000,  // memory order B, G, R, A
    kFormatArgb10 = 0x2000000,
    kFormatAyuv = 0x4000000,  // memory order V, U, Y, A
    kFormatAbgr = 0x10000000, // memory order R, G, B, A
    kFormatAbgr10 = 0x20000000,
};

enum RateControl : uint32_t { kRcConstQp = 0x0, kRcVbr = 0x1, kRcCbr = 0x2 };
// Each flag is a single bit, so they combine by OR; kPicForceIdr | kPicOutputSpsPps gives 0x6.
enum PicFlags : uint32_t { kPicForceIntra = 0x1, kPicForceIdr = 0x2, kPicOutputSpsPps = 0x4, kPicEos = 0x8 };
enum PicType : uint32_t { kPicP = 0, kPicB = 1, kPicI = 2, kPicIdr = 3 };
enum PicStruct : uint32_t { kPicStructFrame = 1 };
enum DeviceType : uint32_t { kDeviceDirectX = 0, kDeviceCuda = 1, kDeviceOpenGl = 2 };
enum ResourceType : uint32_t { kResourceCudaDevicePtr = 1, kResourceCudaArray = 2 };
enum BufferUsage : uint32_t { kUsageInputImage = 0 };
enum FrameFieldMode : uint32_t { kFrameFieldFrame = 1 };
enum MvPrecision : uint32_t { kMvQuarterPel = 3 };

// All 32 bits set, the largest uint32_t value.
inline constexpr uint32_t kInfiniteGop = 0xffffffff;

// 4 + 4 + 62 × 4 = 256 bytes, the size asserted below.
struct CapsParam {
    uint32_t version;
    int32_t caps_to_query;
    uint32_t reserved[62];
};

// Five words take 20 bytes and reserved0 brings input_buffer to 24; the total 24 + 16 + 228 + 504
// = 772 is rounded up to 776 by the pointers' 8-byte alignment.
struct CreateInputBuffer {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t memory_heap;
    uint32_t buffer_format;
    uint32_t reserved0;
    void* input_buffer;  // out
    void* sys_mem_buffer;
    uint32_t reserved1[57];
    void* reserved2[63];
};

// 16 + 16 + 58 × 4 + 64 × 8 = 776 bytes, with bitstream_buffer at 16 after three words and
// reserved0.
struct CreateBitstreamBuffer {
    uint32_t version;
    uint32_t size;
    uint32_t memory_heap;
    uint32_t reserved0;
    void* bitstream_buffer;  // out
    void* bitstream_buffer_ptr;
    uint32_t reserved1[58];
    void* reserved2[64];
};

struct Qp {
    uint32_t inter_p;
    uint32_t inter_b;
    uint32_t intra;
};

// Fields run at 4-byte steps with no padding: const_qp fills 8 to 19, flags sits at 36 and min_qp
// at 40, and the three Qp groups end at 76, which the 52 reserved bytes bring to 128.
struct RcParams {
    uint32_t version;
    uint32_t rate_control_mode;
    Qp const_qp;
    uint32_t average_bit_rate;  // bits per second
    uint32_t max_bit_rate;
    uint32_t vbv_buffer_size;
    uint32_t vbv_initial_delay;
    uint32_t flags;  // bit 0 min QP, bit 1 max QP, bit 2 initial QP, bit 3 AQ, ...
    Qp min_qp;
    Qp max_qp;
    Qp initial_rc_qp;
    uint8_t reserved[52];
};

struct VuiParameters {
    uint32_t words[28];
};

// level and idr_period follow flags at 4 and 8; reserved0's 60 bytes put vui at 72, and its 112
// bytes plus the two LTR words put chroma_format_idc at 192; the tail brings the size to 1792.
struct ConfigH264 {
    uint32_t flags;  // bit 6: access unit delimiters; bit 7: no SPS/PPS; bit 12: repeat SPS/PPS
    uint32_t level;
    uint32_t idr_period;
    uint32_t reserved0[15];
    VuiParameters vui;
    uint32_t ltr_num_frames;
    uint32_t ltr_trust_mode;
    uint32_t chroma_format_idc;
    uint32_t reserved1[271];
    void* reserved2[64];
};
// 1 << 6 = 0x40, the access unit delimiter bit of ConfigH264::flags.
inline constexpr uint32_t kH264OutputAud = 1u << 6;

struct ConfigHevc {
    uint32_t level;
    uint32_t tier;
    uint32_t min_cu_size;
    uint32_t max_cu_size;
    uint32_t flags;  // bit 4: access unit delimiters; bits 9-10: chroma format; bits 11-13: depth - 8
    uint32_t idr_period;
    uint32_t reserved1[256];
    void* reserved2[64];
};
inline constexpr uint32_t kHevcOutputAud = 1u << 4;
// A chroma value v is stored as v << 9 in ConfigHevc::flags; v = 3 gives 0x600, filling both bits
// 9 and 10.
inline constexpr uint32_t kHevcChromaShift = 9;

// reserved holds only 320 × 4 = 1280 bytes, so the union's 1792 bytes come from ConfigH264, and
// ConfigHevc's 1560 fit inside.
union CodecConfig {
    ConfigH264 h264;
    ConfigHevc hevc;
    uint32_t reserved[320];
};

// After version and profile, five words end at 40, where rc begins; its 128 bytes put codec at
// 168, and codec's 1792, reserved's 1112 and reserved2's 512 bring the size to 3584.
struct Config {
    uint32_t version;
    Guid profile;
    uint32_t gop_length;
    int32_t frame_interval_p;  // 0 intra only, 1 I and P, n: n - 1 B-frames
    uint32_t monochrome;
    uint32_t frame_field_mode;
    uint32_t mv_precision;
    RcParams rc;
    CodecConfig codec;
    uint32_t reserved[278];
    void* reserved2[64];
};

struct MeHintCounts {
    uint32_t words[4];
};

struct InitializeParams {
    uint32_t version;
    Guid encode;
    Guid preset;
    uint32_t encode_width;
    uint32_t encode_height;
    uint32_t dar_width;
    uint32_t dar_height;
    uint32_t frame_rate_num;
    uint32_t frame_rate_den;
    uint32_t enable_encode_async;
    uint32_t enable_ptd;
    uint32_t flags;
    uint32_t priv_data_size;
    // priv_data_size ends at 76, so the compiler inserts 4 bytes of padding and priv_data lands at
    // 80, putting encode_config at 88 as asserted below.
    void* priv_data;
    Config* encode_config;
    uint32_t max_encode_width;
    uint32_t max_encode_height;
    MeHintCounts max_me_hint_counts[2];
    uint32_t tuning_info;
    uint32_t buffer_format;
    // tuning_info at 136 and buffer_format at 140 are followed by 287 words ending at 1292, padded
    // to 1296 before reserved2, which brings the size to 1808.
    uint32_t reserved[287];
    void* reserved2[64];
};

// reinit holds pointers, so it is aligned to 8 and starts at 8 after 4 bytes of padding; flags
// ends at 1820, padded to 1824.
struct ReconfigureParams {
    uint32_t version;
    InitializeParams reinit;
    uint32_t flags;  // bit 0: reset the encoder; bit 1: force an IDR picture
};

// preset starts at 8 because Config holds pointers; 8 + 3584 + 1020 = 4612, padded to 4616, plus
// 512 gives 5128.
struct PresetConfig {
    uint32_t version;
    Config preset;
    uint32_t reserved1[255];
    void* reserved2[64];
};

// The two 64-bit fields start at 24 after six words, the three pointers put buffer_format at 64,
// and reserved0 brings codec_pic_params to 80; 80 + 1536 + 1728 = 3344.
struct PicParams {
    uint32_t version;
    uint32_t input_width;
    uint32_t input_height;
    uint32_t input_pitch;
    uint32_t encode_pic_flags;
    uint32_t frame_idx;
    uint64_t input_time_stamp;
    uint64_t input_duration;
    void* input_buffer;
    void* output_bitstream;
    void* completion_event;
    uint32_t buffer_format;
    uint32_t picture_struct;
    uint32_t picture_type;
    uint32_t reserved0;
    uint8_t codec_pic_params[1536];
    uint8_t reserved1[1728];
};

// frame_idx to bitstream_size_in_bytes fill 24 to 40, so the time stamps are aligned without
// padding, bitstream_buffer_ptr lands at 56 and picture_type at 64.
struct LockBitstream {
    uint32_t version;
    uint32_t flags;  // bit 0: do not wait
    void* output_bitstream;
    uint32_t* slice_offsets;
    uint32_t frame_idx;
    uint32_t hw_encode_status;
    uint32_t num_slices;
    uint32_t bitstream_size_in_bytes;
    uint64_t output_time_stamp;
    uint64_t output_duration;
    void* bitstream_buffer_ptr;
    uint32_t picture_type;
    uint32_t picture_struct;
    uint32_t frame_avg_qp;
    uint32_t reserved1[239];
    void* reserved2[64];
};

struct LockInputBuffer {
    uint32_t version;
    uint32_t flags;
    void* input_buffer;
    void* buffer_data_ptr;  // out
    uint32_t pitch;         // out
    uint32_t reserved1[251];
    void* reserved2[64];
};

// Three pointers after the two words end at 32, where mapped_buffer_fmt sits; reserved1 ends at
// 1040 and 63 pointers give 1544, the same size as LockInputBuffer by a different split.
struct MapInputResource {
    uint32_t version;
    uint32_t sub_resource_index;
    void* input_resource;
    void* registered_resource;
    void* mapped_resource;      // out
    uint32_t mapped_buffer_fmt; // out
    uint32_t reserved1[251];
    void* reserved2[63];
};

// Six words put resource_to_register at 24 and buffer_format at 40; the fences end at 64,
// reserved1 at 1052, padded to 1056, and 60 pointers make 1536.
struct RegisterResource {
    uint32_t version;
    uint32_t resource_type;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t sub_resource_index;
    void* resource_to_register;
    void* registered_resource;  // out
    uint32_t buffer_format;
    uint32_t buffer_usage;
    void* input_fence_point;
    void* output_fence_point;
    uint32_t reserved1[247];
    void* reserved2[60];
};

struct SequenceParamPayload {
    uint32_t version;
    uint32_t in_buffer_size;
    uint32_t sps_id;
    uint32_t pps_id;
    void* sps_pps_buffer;
    uint32_t* out_sps_pps_payload_size;
    uint32_t reserved[250];
    void* reserved2[64];
};

// reserved1 ends at 1028, so 4 bytes of padding precede reserved2, giving 1544.
struct EventParams {
    uint32_t version;
    uint32_t reserved;
    void* completion_event;
    uint32_t reserved1[253];
    void* reserved2[64];
};

// device and reserved end at 24, where api_version sits; 28 + 1012 = 1040, and 64 pointers make
// 1552.
struct OpenSessionParams {
    uint32_t version;
    uint32_t device_type;
    void* device;  // a CUcontext for a CUDA device
    void* reserved;
    uint32_t api_version;
    uint32_t reserved1[253];
    void* reserved2[64];
};

// Entries are 8-byte pointers from offset 8, so entry n sits at 8 + 8n: set_io_cuda_streams is
// entry 38 at 312 and get_sequence_param_ex entry 40 at 328; the 41 entries end at 336.
struct FunctionList {
    uint32_t version;
    uint32_t reserved;
    Status (*open_encode_session)(void*, uint32_t, void**);
    Status (*get_encode_guid_count)(void*, uint32_t*);
    Status (*get_encode_profile_guid_count)(void*, Guid, uint32_t*);
    Status (*get_encode_profile_guids)(void*, Guid, Guid*, uint32_t, uint32_t*);
    Status (*get_encode_guids)(void*, Guid*, uint32_t, uint32_t*);
    Status (*get_input_format_count)(void*, Guid, uint32_t*);
    Status (*get_input_formats)(void*, Guid, uint32_t*, uint32_t, uint32_t*);
    Status (*get_encode_caps)(void*, Guid, CapsParam*, int*);
    Status (*get_encode_preset_count)(void*, Guid, uint32_t*);
    Status (*get_encode_preset_guids)(void*, Guid, Guid*, uint32_t, uint32_t*);
    Status (*get_encode_preset_config)(void*, Guid, Guid, PresetConfig*);
    Status (*initialize_encoder)(void*, InitializeParams*);
    Status (*create_input_buffer)(void*, CreateInputBuffer*);
    Status (*destroy_input_buffer)(void*, void*);
    Status (*create_bitstream_buffer)(void*, CreateBitstreamBuffer*);
    Status (*destroy_bitstream_buffer)(void*, void*);
    Status (*encode_picture)(void*, PicParams*);
    Status (*lock_bitstream)(void*, LockBitstream*);
    Status (*unlock_bitstream)(void*, void*);
    Status (*lock_input_buffer)(void*, LockInputBuffer*);
    Status (*unlock_input_buffer)(void*, void*);
    Status (*get_encode_stats)(void*, void*);
    Status (*get_sequence_params)(void*, SequenceParamPayload*);
    Status (*register_async_event)(void*, EventParams*);
    Status (*unregister_async_event)(void*, EventParams*);
    Status (*map_input_resource)(void*, MapInputResource*);
    Status (*unmap_input_resource)(void*, void*);
    Status (*destroy_encoder)(void*);
    Status (*invalidate_ref_frames)(void*, uint64_t);
    Status (*open_encode_session_ex)(OpenSessionParams*, void**);
    Status (*register_resource)(void*, RegisterResource*);
    Status (*unregister_resource)(void*, void*);
    Status (*reconfigure_encoder)(void*, ReconfigureParams*);
    // Holds entry 33 so the entries after it keep their offsets; removing it would move
    // create_mv_buffer and every later entry 8 bytes down.
    void* reserved1;
    Status (*create_mv_buffer)(void*, void*);
    Status (*destroy_mv_buffer)(void*, void*);
    Status (*run_motion_estimation_only)(void*, void*);
    const char* (*get_last_error_string)(void*);
    Status (*set_io_cuda_streams)(void*, void*, void*);  // each a pointer to a CUstream
    Status (*get_encode_preset_config_ex)(void*, Guid, Guid, uint32_t, PresetConfig*);
    Status (*get_sequence_param_ex)(void*, InitializeParams*, SequenceParamPayload*);
    void* reserved2[277];
};

// Structure revisions of interface 11.1.
inline constexpr uint32_t kCapsParamVer = struct_version(1);
// Several structures share struct_version(1) = 0x7101000B, so the version word alone does not tell
// them apart.
inline constexpr uint32_t kCreateInputBufferVer = struct_version(1);
inline constexpr uint32_t kCreateBitstreamBufferVer = struct_version(1);
inline constexpr uint32_t kRcParamsVer = struct_version(1);
// With the flag set the top nibble becomes 0xF: this word is 0xF107000B, against 0x7101000B for
// the revision-1 structures without it.
inline constexpr uint32_t kConfigVer = struct_version(7, true);
inline constexpr uint32_t kInitializeParamsVer = struct_version(5, true);
inline constexpr uint32_t kReconfigureParamsVer = struct_version(1, true);
inline constexpr uint32_t kPresetConfigVer = struct_version(4, true);
inline constexpr uint32_t kPicParamsVer = struct_version(4, true);
inline constexpr uint32_t kLockBitstreamVer = struct_version(1);
inline constexpr uint32_t kLockInputBufferVer = struct_version(1);
inline constexpr uint32_t kMapInputResourceVer = struct_version(4);
inline constexpr uint32_t kRegisterResourceVer = struct_version(3);
inline constexpr uint32_t kSequenceParamPayloadVer = struct_version(1);
inline constexpr uint32_t kOpenSessionParamsVer = struct_version(1);
// struct_version(2) = 0x7102000B.
inline constexpr uint32_t kFunctionListVer = struct_version(2);

// The interface's sizes and the offsets callers rely on, on x86-64.
static_assert(sizeof(CapsParam) == 256);
// Each assertion stops the build if a size or an offset callers rely on moves, for example when a
// field is added or a reserved count changes.
static_assert(sizeof(CreateInputBuffer) == 776 && offsetof(CreateInputBuffer, input_buffer) == 24);
static_assert(sizeof(CreateBitstreamBuffer) == 776 && offsetof(CreateBitstreamBuffer, bitstream_buffer) == 16);
static_assert(sizeof(RcParams) == 128 && offsetof(RcParams, min_qp) == 40);
static_assert(sizeof(ConfigH264) == 1792 && offsetof(ConfigH264, vui) == 72 &&
              offsetof(ConfigH264, chroma_format_idc) == 192);
static_assert(sizeof(ConfigHevc) == 1560 && offsetof(ConfigHevc, idr_period) == 20);
static_assert(sizeof(CodecConfig) == 1792);
static_assert(sizeof(Config) == 3584 && offsetof(Config, rc) == 40 && offsetof(Config, codec) == 168);
static_assert(sizeof(InitializeParams) == 1808 && offsetof(InitializeParams, encode_config) == 88 &&
              offsetof(InitializeParams, tuning_info) == 136 && offsetof(InitializeParams, buffer_format) == 140);
static_assert(sizeof(ReconfigureParams) == 1824);
static_assert(sizeof(PresetConfig) == 5128);
static_assert(sizeof(PicParams) == 3344 && offsetof(PicParams, input_buffer) == 40 &&
              offsetof(PicParams, buffer_format) == 64 && offsetof(PicParams, codec_pic_params) == 80);
static_assert(sizeof(LockBitstream) == 1544 && offsetof(LockBitstream, output_bitstream) == 8 &&
              offsetof(LockBitstream, bitstream_buffer_ptr) == 56 && offsetof(LockBitstream, picture_type) == 64);
static_assert(sizeof(LockInputBuffer) == 1544);
static_assert(sizeof(MapInputResource) == 1544 && offsetof(MapInputResource, mapped_buffer_fmt) == 32);
static_assert(sizeof(RegisterResource) == 1536 && offsetof(RegisterResource, resource_to_register) == 24 &&
              offsetof(RegisterResource, buffer_format) == 40);
static_assert(sizeof(SequenceParamPayload) == 1544);
static_assert(sizeof(EventParams) == 1544);
static_assert(sizeof(OpenSessionParams) == 1552 && offsetof(OpenSessionParams, api_version) == 24);
// 8 + 41 × 8 + 277 × 8 = 2552.
static_assert(sizeof(FunctionList) == 2552 && offsetof(FunctionList, set_io_cuda_streams) == 312 &&
              offsetof(FunctionList, get_sequence_param_ex) == 328);

} // namespace nvenc
