/*
 * Holds the fixed table of elements the editors know, each with its list of property records, and
 * looks entries up by factory name. Records carry optional display texts, an optional order and a
 * disabled flag. Small helpers build the common record shapes, and without derives a list by
 * dropping one key so a sibling encoder shares its table. Every table is constexpr with static
 * storage, so pointers into it stay valid for the whole run. find returns the matching entry and
 * its index, which element_description uses as the element's fallback order, while a record's
 * index in its list becomes the fallback property order.
 */
#include "configuration/known_elements.hpp"

#include <algorithm>
#include <array>

namespace vuq_roraravu::configuration::known_elements {

namespace {

// A property record without texts of its own.
constexpr ElementPropertyDescription on(std::string_view key) { return {key, {}, {}, {}, {}, false}; }
// A property the editors leave out.
constexpr ElementPropertyDescription off(std::string_view key) { return {key, {}, {}, {}, {}, true}; }
// Overrides only the nick; the name, blurb and order stay empty and the property is shown.
constexpr ElementPropertyDescription with_nick(std::string_view key, std::string_view nick) {
    return {key, {}, nick, {}, {}, false};
}
// Overrides only the blurb; the name, nick and order stay empty and the property is shown.
constexpr ElementPropertyDescription with_blurb(std::string_view key, std::string_view blurb) {
    return {key, {}, {}, blurb, {}, false};
}

// `list` without the record of `key`, which must be in it once.
template <std::size_t N>
constexpr std::array<ElementPropertyDescription, N - 1> without(const ElementPropertyDescription (&list)[N],
                                                                std::string_view key) {
    // Value-initialized so a constant expression can fill it slot by slot; records keep their list
    // order, which the fallback property order relies on.
    std::array<ElementPropertyDescription, N - 1> out{};
    std::size_t next = 0;
    for (const auto& record : list) {
        // Each record after the dropped one moves up one slot, so its index, and thus its fallback
        // order, is one lower than in the source list.
        if (record.key != key) out[next++] = record;
    }
    return out;
}

// Split sink entry with three hidden records and two shown ones. No record sets an order, so
// positions give location order 2 and max-size-time order 3.
constexpr ElementPropertyDescription vuqsplitsink_properties[] = {
    off("async-handling"),
    off("message-forward"),
    on("location"),
    on("max-size-time"),
    off("muxer"),
};

// Twelve records, five of them off. The offsets and the size sit at positions 3 to 6, so editors
// list them as a block after capture-pointer at 2.
constexpr ElementPropertyDescription vuqnvfbc_properties[] = {
    off("blocksize"),
    off("do-timestamp"),
    on("capture-pointer"),
    on("offset-x"),
    on("offset-y"),
    on("width"),
    on("height"),
    on("cuda-device-id"),
    on("num-buffers"),
    off("name"),
    off("parent"),
    off("no-copy"),
};

// The only table that uses with_nick: startx and starty get their own nicks, while display-name
// and remote get their own blurbs. Seven records, blocksize, do-timestamp, automatic-eos,
// enable-navigation-events, name, parent and typefind, are off.
constexpr ElementPropertyDescription ximagesrc_properties[] = {
    off("blocksize"),
    off("do-timestamp"),
    off("automatic-eos"),
    with_blurb("display-name", "X Display Name (NULL for DISPLAY environment variable)"),
    on("show-pointer"),
    with_nick("startx", "Start X"),
    with_nick("starty", "Start Y"),
    on("endx"),
    on("endy"),
    on("use-damage"),
    with_blurb("remote", "Whether the display is remote. The element will try to use alternate calls known to work better with remote displays."),
    on("xid"),
    on("xname"),
    on("num-buffers"),
    off("enable-navigation-events"),
    off("name"),
    off("parent"),
    off("typefind"),
};

// Twenty records. incremental comes last, after the hidden name, parent and typefind, so although
// it is shown its fallback order is 19.
constexpr ElementPropertyDescription rfbsrc_properties[] = {
    off("automatic-eos"),
    off("blocksize"),
    off("do-timestamp"),
    on("uri"),
    on("host"),
    on("port"),
    on("password"),
    on("version"),
    off("view-only"),
    on("offset-x"),
    on("offset-y"),
    on("width"),
    on("height"),
    on("use-copyrect"),
    on("shared"),
    on("num-buffers"),
    off("name"),
    off("parent"),
    off("typefind"),
    on("incremental"),
};

// Twenty-two records. blocksize is shown here while all three video source tables hide it.
// device-name and current-device are off next to the shown device.
constexpr ElementPropertyDescription pulsesrc_properties[] = {
    off("actual-buffer-time"),
    off("actual-latency-time"),
    off("automatic-eos"),
    on("buffer-time"),
    on("blocksize"),
    off("device-name"),
    off("do-timestamp"),
    on("latency-time"),
    on("client-name"),
    off("current-device"),
    on("device"),
    off("name"),
    on("num-buffers"),
    on("mute"),
    off("parent"),
    on("provide-clock"),
    on("server"),
    on("slave-method"),
    off("source-output-index"),
    off("stream-properties"),
    off("typefind"),
    on("volume"),
};

// Seventeen records, sharing most keys with pulsesrc_properties. Lookup goes per element, so these
// records apply only to alsasrc specs, whatever the other table says about the same key.
constexpr ElementPropertyDescription alsasrc_properties[] = {
    off("actual-buffer-time"),
    off("actual-latency-time"),
    off("automatic-eos"),
    on("buffer-time"),
    on("blocksize"),
    off("card-name"),
    on("device"),
    off("device-name"),
    off("do-timestamp"),
    on("latency-time"),
    off("name"),
    on("num-buffers"),
    off("parent"),
    on("provide-clock"),
    on("slave-method"),
    off("typefind"),
    on("use-driver-timestamps"),
};

// Thirty-nine records; async-handling, message-forward, name, parent and segmentation-data are
// off. cabac sits at position 6. vuqnvh265enc_properties is this list without it, 38 records, so
// every later key's fallback order is one lower there, e.g. cc-insert has 7 here and 6 for the
// H.265 encoder.
constexpr ElementPropertyDescription vuqnvh264enc_properties[] = {
    off("async-handling"),
    on("aq-strength"),
    on("aud"),
    on("b-adapt"),
    on("b-frames"),
    on("bitrate"),
    on("cabac"),
    on("cc-insert"),
    on("const-quality"),
    on("gop-size"),
    on("i-adapt"),
    on("max-bitrate"),
    off("message-forward"),
    on("min-force-key-unit-interval"),
    on("multi-pass"),
    off("name"),
    on("non-ref-p"),
    off("parent"),
    on("preset"),
    on("qp-const-i"),
    on("qp-const-p"),
    on("qp-const-b"),
    on("qp-max-i"),
    on("qp-max-p"),
    on("qp-max-b"),
    on("qp-min-i"),
    on("qp-min-p"),
    on("qp-min-b"),
    on("rc-lookahead"),
    on("rc-mode"),
    on("repeat-sequence-header"),
    off("segmentation-data"),
    on("spatial-aq"),
    on("strict-gop"),
    on("temporal-aq"),
    on("tune"),
    on("vbv-buffer-size"),
    on("weighted-pred"),
    on("zerolatency"),
};

// The H.265 encoder has no CABAC switch; otherwise it offers what its H.264 sibling does.
constexpr auto vuqnvh265enc_properties = without(vuqnvh264enc_properties, "cabac");

// Forty-two records using this encoder's own key spellings, such as bframes, nonref-p and the
// unsuffixed qp-const, qp-max and qp-min. Keys match byte for byte, so these records never apply
// to the vuqnvh264enc spellings, nor the other way round. cabac sits at 5, which leaves
// nvh265enc_properties with 41 records.
constexpr ElementPropertyDescription nvh264enc_properties[] = {
    on("aq-strength"),
    on("aud"),
    on("b-adapt"),
    on("bframes"),
    on("bitrate"),
    on("cabac"),
    on("cc-insert"),
    on("const-quality"),
    off("cuda-device-id"),
    off("extern-cuda-bufferpool"),
    on("gop-size"),
    on("i-adapt"),
    on("max-bitrate"),
    on("min-force-key-unit-interval"),
    on("multi-pass"),
    off("name"),
    on("nonref-p"),
    off("parent"),
    on("preset"),
    on("qos"),
    on("qp-const"),
    on("qp-const-b"),
    on("qp-const-i"),
    on("qp-const-p"),
    on("qp-max"),
    on("qp-max-b"),
    on("qp-max-i"),
    on("qp-max-p"),
    on("qp-min"),
    on("qp-min-b"),
    on("qp-min-i"),
    on("qp-min-p"),
    on("rc-lookahead"),
    on("rc-mode"),
    on("repeat-sequence-header"),
    on("spatial-aq"),
    on("strict-gop"),
    on("temporal-aq"),
    on("tune"),
    on("vbv-buffer-size"),
    on("weighted-pred"),
    on("zerolatency"),
};

// The H.265 encoder has no CABAC switch; otherwise it offers what its H.264 sibling does.
constexpr auto nvh265enc_properties = without(nvh264enc_properties, "cabac");

// Eighteen records; only logical-processors, name and parent are off.
constexpr ElementPropertyDescription svtav1enc_properties[] = {
    on("cqp"),
    on("crf"),
    on("intra-period-length"),
    on("intra-refresh-type"),
    on("level-of-parallelism"),
    off("logical-processors"),
    on("max-bitrate"),
    on("max-qp-allowed"),
    on("maximum-buffer-size"),
    on("min-force-key-unit-interval"),
    on("min-qp-allowed"),
    off("name"),
    on("parameters-string"),
    off("parent"),
    on("preset"),
    on("qos"),
    on("target-bitrate"),
    on("target-socket"),
};

// Sorted by key, so editors fall back to alphabetical order. Only arnr-type, name and parent are
// off, and keyframe-max-dist carries its own blurb.
constexpr ElementPropertyDescription vp8enc_properties[] = {
    on("arnr-maxframes"),
    on("arnr-strength"),
    off("arnr-type"),
    on("auto-alt-ref"),
    on("bits-per-pixel"),
    on("buffer-initial-size"),
    on("buffer-optimal-size"),
    on("buffer-size"),
    on("cpu-used"),
    on("cq-level"),
    on("deadline"),
    on("dropframe-threshold"),
    on("end-usage"),
    on("error-resilient"),
    on("horizontal-scaling-mode"),
    with_blurb("keyframe-max-dist", "Maximum distance between keyframes (GOP - number of frames)"),
    on("keyframe-mode"),
    on("lag-in-frames"),
    on("max-intra-bitrate"),
    on("max-quantizer"),
    on("min-force-key-unit-interval"),
    on("min-quantizer"),
    on("multipass-cache-file"),
    on("multipass-mode"),
    off("name"),
    on("noise-sensitivity"),
    on("overshoot"),
    off("parent"),
    on("qos"),
    on("resize-allowed"),
    on("resize-down-threshold"),
    on("resize-up-threshold"),
    on("sharpness"),
    on("static-threshold"),
    on("target-bitrate"),
    on("temporal-scalability-layer-flags"),
    on("temporal-scalability-layer-id"),
    on("temporal-scalability-layer-sync-flags"),
    on("temporal-scalability-number-layers"),
    on("temporal-scalability-periodicity"),
    on("temporal-scalability-rate-decimator"),
    on("temporal-scalability-target-bitrate"),
    on("threads"),
    on("timebase"),
    on("token-partitions"),
    on("tuning"),
    on("twopass-vbr-bias"),
    on("twopass-vbr-maxsection"),
    on("twopass-vbr-minsection"),
    on("undershoot"),
    on("vertical-scaling-mode"),
};

// The VP8 keys plus aq-mode, frame-parallel-decoding, row-mt, tile-columns and tile-rows, still
// sorted by key. The insertions shift positions, e.g. arnr-maxframes has order 0 for vp8enc but 1
// here.
constexpr ElementPropertyDescription vp9enc_properties[] = {
    on("aq-mode"),
    on("arnr-maxframes"),
    on("arnr-strength"),
    off("arnr-type"),
    on("auto-alt-ref"),
    on("bits-per-pixel"),
    on("buffer-initial-size"),
    on("buffer-optimal-size"),
    on("buffer-size"),
    on("cpu-used"),
    on("cq-level"),
    on("deadline"),
    on("dropframe-threshold"),
    on("end-usage"),
    on("error-resilient"),
    on("frame-parallel-decoding"),
    on("horizontal-scaling-mode"),
    with_blurb("keyframe-max-dist", "Maximum distance between keyframes (GOP - number of frames)"),
    on("keyframe-mode"),
    on("lag-in-frames"),
    on("max-intra-bitrate"),
    on("max-quantizer"),
    on("min-force-key-unit-interval"),
    on("min-quantizer"),
    on("multipass-cache-file"),
    on("multipass-mode"),
    off("name"),
    on("noise-sensitivity"),
    on("overshoot"),
    off("parent"),
    on("qos"),
    on("resize-allowed"),
    on("resize-down-threshold"),
    on("resize-up-threshold"),
    on("row-mt"),
    on("sharpness"),
    on("static-threshold"),
    on("target-bitrate"),
    on("temporal-scalability-layer-flags"),
    on("temporal-scalability-layer-id"),
    on("temporal-scalability-layer-sync-flags"),
    on("temporal-scalability-number-layers"),
    on("temporal-scalability-periodicity"),
    on("temporal-scalability-rate-decimator"),
    on("temporal-scalability-target-bitrate"),
    on("threads"),
    on("tile-columns"),
    on("tile-rows"),
    on("timebase"),
    on("token-partitions"),
    on("tuning"),
    on("twopass-vbr-bias"),
    on("twopass-vbr-maxsection"),
    on("twopass-vbr-minsection"),
    on("undershoot"),
    on("vertical-scaling-mode"),
};

// Sixteen records; mark-granule, name and parent are off.
constexpr ElementPropertyDescription opusenc_properties[] = {
    on("audio-type"),
    on("bandwidth"),
    on("bitrate"),
    on("bitrate-type"),
    on("complexity"),
    on("dtx"),
    on("frame-size"),
    on("hard-resync"),
    on("inband-fec"),
    off("mark-granule"),
    on("max-payload-size"),
    off("name"),
    on("packet-loss-percentage"),
    off("parent"),
    on("perfect-timestamp"),
    on("tolerance"),
};

// Twenty-one records with the same three off as opusenc; blocksize is shown here, unlike in the
// video source tables.
constexpr ElementPropertyDescription flacenc_properties[] = {
    on("blocksize"),
    on("escape-coding"),
    on("exhaustive-model-search"),
    on("hard-resync"),
    on("loose-mid-side-stereo"),
    off("mark-granule"),
    on("max-lpc-order"),
    on("max-residual-partition-order"),
    on("mid-side-stereo"),
    on("min-residual-partition-order"),
    off("name"),
    on("padding"),
    off("parent"),
    on("perfect-timestamp"),
    on("qlp-coeff-prec-search"),
    on("qlp-coeff-precision"),
    on("quality"),
    on("rice-parameter-search-dist"),
    on("seekpoints"),
    on("streamable-subset"),
    on("tolerance"),
};

// No entry sets an order, so the table position is the element order: vuqsplitsink gets 0,
// ximagesrc 2 and flacenc 14. All fifteen entries are enabled and leave the name empty. The first
// two also have no long name or description.
constexpr ElementDescription elements[] = {
    {"vuqsplitsink", {}, {}, {}, {}, vuqsplitsink_properties, false},
    {"vuqnvfbc", {}, {}, {}, {}, vuqnvfbc_properties, false},
    {"ximagesrc", {}, "X11 Screen Capture", "The source is able to capture X Window servers, even remotely", {}, ximagesrc_properties, false},
    {"rfbsrc", {}, "RFB Source", "The RFB (remote framebuffer) source captures remote graphical user interfaces", {}, rfbsrc_properties, false},
    {"pulsesrc", {}, "PulseAudio Source", "The source is used to capture PulseAudio sound servers, even remotely", {}, pulsesrc_properties, false},
    {"alsasrc", {}, "ALSA Source", "The ALSA (advanced linux sound architecture) source reads from a sound card", {}, alsasrc_properties, false},
    {"vuqnvh264enc", {}, "VUQ NVIDIA H.264", "Encodes video with VUQ H.264 NVIDIA hardware encoder", {}, vuqnvh264enc_properties, false},
    {"vuqnvh265enc", {}, "VUQ NVIDIA H.265", "Encodes video with VUQ H.265 NVIDIA hardware encoder", {}, vuqnvh265enc_properties, false},
    {"nvh264enc", {}, "H.264 (nvenc)", "Encodes video with H.264 NVIDIA NVENC hardware encoder", {}, nvh264enc_properties, false},
    {"nvh265enc", {}, "HEVC (nvenc)", "Encodes video with HEVC NVIDIA NVENC hardware encoder", {}, nvh265enc_properties, false},
    {"svtav1enc", {}, "AV1 (SVT-AV1)", "Encodes video with AV1 software encoder", {}, svtav1enc_properties, false},
    {"vp8enc", {}, "VP8 (libvpx)", "Encodes video with VP8 software encoder", {}, vp8enc_properties, false},
    {"vp9enc", {}, "VP9 (libvpx)", "Encodes video with VP9 software encoder", {}, vp9enc_properties, false},
    {"opusenc", {}, "Opus (libopus)", "Encodes audio with Opus software encoder", {}, opusenc_properties, false},
    {"flacenc", {}, "FLAC (libflac)", "Encodes audio with the FLAC lossless software encoder", {}, flacenc_properties, false},
};

}  // namespace

// Public view of the table; the positions find reports are indexes into it.
const std::span<const ElementDescription> ELEMENTS{elements};

// Linear search by exact factory name; the first match wins and an unknown name gives nullopt.
std::optional<Found> find(std::string_view factory_name) {
    auto found = std::find_if(ELEMENTS.begin(), ELEMENTS.end(),
                              [&](const ElementDescription& e) { return e.gst_name == factory_name; });
    if (found == ELEMENTS.end()) return std::nullopt;
    // The position is the distance from the start of ELEMENTS, e.g. 6 for vuqnvh264enc.
    return Found{&*found, static_cast<std::size_t>(found - ELEMENTS.begin())};
}

}  // namespace vuq_roraravu::configuration::known_elements
