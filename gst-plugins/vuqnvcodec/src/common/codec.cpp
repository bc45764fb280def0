// The facts of each codec, the registration record and the failure texts of building steps.

#include <gstvuqnvcodec/common.hpp>

#include <fmt/format.h>

#include <array>
#include <mutex>

namespace gstvuqnvcodec::common {

namespace {

// The raw formats each bin offers before they are cut down by the upstream encoder's sink caps and
// the decoder's output formats.
constexpr const char* kH264Formats[] = {"NV12", "Y444", "VUYA", "RGBA", "RGBx", "BGRA", "BGRx"};
constexpr const char* kH265Formats[] = {"NV12", "P010_10LE", "Y444", "Y444_16LE", "GBR", "GBR_16LE",
                                        "VUYA", "RGBA", "RGBx", "BGRA", "BGRx", "RGB10A2_LE"};

// The entries follow index(): H.264 at 0 and H.265 at 1. codec_info returns them by reference for
// the life of the process.
const CodecInfo kCodecs[] = {
    {Codec::H264, "vuqnvh264enc", "GstVuqNvH264Enc", "nvh264enc", "nvh264dec", "VUQ NVENC H.264 Video Encoder",
     "Encode H.264 with segmentation using NVIDIA's hardware-accelerated NVENC encoder API",
     "gstvuqnvcodec::vuqnvh264enc", "vuqnvh264enc", "VUQ nvh264enc", kH264Formats, true},
    {Codec::H265, "vuqnvh265enc", "GstVuqNvH265Enc", "nvh265enc", "nvh265dec", "VUQ NVENC H.265 Video Encoder",
     "Encode H.265 with segmentation using NVIDIA's hardware-accelerated NVENC encoder API",
     "gstvuqnvcodec::vuqnvh265enc", "vuqnvh265enc", "VUQ nvh265enc", kH265Formats, false},
};

// This lock guards registrations, which set_registration writes and registration reads, possibly
// from different threads.
std::mutex registration_mutex;
std::array<Registration, 2> registrations;

size_t index(Codec codec) { return codec == Codec::H264 ? 0 : 1; }

} // namespace

const CodecInfo& codec_info(Codec codec) { return kCodecs[index(codec)]; }

GstDebugCategory* debug_category() {
    static GstDebugCategory* const category = _gst_debug_category_new("vuqnvcodec", 0, "VUQ nvcodec");
    return category;
}

// Records the encoder factory and decoder caps once per codec, taking a reference on each. A
// second call fails rather than replacing what was recorded.
vuq_base::Result<void> set_registration(Codec codec, GstElementFactory* encoder, GstCaps* decoder_caps) {
    std::lock_guard lock(registration_mutex);
    Registration& entry = registrations[index(codec)];
    if (entry.encoder != nullptr) {
        return vuq_base::fail(fmt::format("The upstream encoder of {} is recorded already",
                                          codec_info(codec).element_name));
    }
    entry.encoder = GST_ELEMENT_FACTORY(gst_object_ref(encoder));
    entry.decoder_caps = gst_caps_ref(decoder_caps);
    return {};
}

const Registration* registration(Codec codec) {
    std::lock_guard lock(registration_mutex);
    const Registration& entry = registrations[index(codec)];
    // Null until set_registration has succeeded for the codec. The pointer stays valid because the
    // array is static and an entry is never cleared.
    return entry.encoder != nullptr ? &entry : nullptr;
}

// The cause names the missing factory; the context repeats the name as the step that failed.
vuq_base::Error cannot_create_element(const char* factory_name) {
    return vuq_base::Error(fmt::format("Cannot find element factory of name '{}'", factory_name))
        .context(fmt::format("Cannot create element of factory name '{}'", factory_name));
}

vuq_base::Error cannot_add_element(GstObject* child, GstBin* bin, const char* cause) {
    return vuq_base::Error(cause).context(
        fmt::format("Cannot add element '{}' to '{}'", GST_OBJECT_NAME(child), GST_OBJECT_NAME(bin)));
}

} // namespace gstvuqnvcodec::common
