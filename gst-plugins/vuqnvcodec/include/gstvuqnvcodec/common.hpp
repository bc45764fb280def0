#pragma once
// What the two segmented encoder bins share: the facts of each codec, the process-wide record of
// the upstream encoder and decoder found at registration, the settings record behind the bins'
// properties with the two operations through which it serves the building of the inner chain,
// the derivation of the property list and the pad templates from the upstream encoder (with the
// checks that decide whether a bin can be registered at all), and the input type detection.

#include <segmentation/data.hpp>
#include <vuq_base/error.hpp>

#include <gst/gst.h>

#include <span>
#include <string>
#include <vector>

namespace gstvuqnvcodec::common {

enum class Codec { H264, H265 };

struct CodecInfo {
    Codec codec;
    const char* element_name;     // "vuqnvh264enc"
    const char* type_name;        // "GstVuqNvH264Enc"
    const char* encoder_factory;  // the inner encoder, "nvh264enc"
    const char* decoder_factory;  // read for its output formats, "nvh264dec"
    const char* long_name;
    const char* description;
    const char* log_target;       // of the registration's messages
    const char* debug_name;       // the element's debug category
    const char* debug_description;
    std::span<const char* const> formats;  // raw formats offered at the sink, in order
    bool cabac;                   // whether the bin may have "cabac"
};

const CodecInfo& codec_info(Codec codec);

// "vuqnvcodec", on which the settings mapping logs.
GstDebugCategory* debug_category();

// The upstream encoder factory and the output caps of the upstream decoder (ANY when there is
// no decoder), recorded once per codec by the plug-in's registration and read-only after it.
struct Registration {
    GstElementFactory* encoder = nullptr;
    GstCaps* decoder_caps = nullptr;
};

// Takes a reference to both; fails when the codec's record was set before.
vuq_base::Result<void> set_registration(Codec codec, GstElementFactory* encoder, GstCaps* decoder_caps);
// Null before set_registration.
const Registration* registration(Codec codec);

// The property values of one bin, one field per property (the H.265 bin never uses "cabac").
struct SettingsFields {
    std::string segmentation_data;  // empty: no segmentation data
    gint rc_mode = 999;
    gint preset = 11;
    gint tune = 1;
    gint multi_pass = 0;
    gint cc_insert = 0;
    gint qp_const_i = -1, qp_const_p = -1, qp_const_b = -1;
    gint qp_min_i = -1, qp_min_p = -1, qp_min_b = -1;
    gint qp_max_i = -1, qp_max_p = -1, qp_max_b = -1;
    gint gop_size = 75;
    guint bitrate = 0, max_bitrate = 0, vbv_buffer_size = 0, rc_lookahead = 0, aq_strength = 0, b_frames = 0;
    gdouble const_quality = 0.0;
    guint64 min_force_key_unit_interval = 0;
    bool weighted_pred = false, i_adapt = false, b_adapt = false, spatial_aq = false, temporal_aq = false;
    bool zerolatency = false, nonref_p = false, strict_gop = false, repeat_sequence_header = false;
    bool aud = true;
    bool cabac = true;
    guint cuda_device_id = 0;  // no property; kept for the record's shape
};

// What the building of a bin's inner chain needs before it makes any region chain.
struct SegmentationSettings {
    segmentation::data::Data data;
    bool compare_frames = false;  // rc-mode is constqp-vfr: unchanged frames are dropped
};

// How a bin's settings serve the building of its inner chain; the building holds a copy of the
// settings taken when the input type is known.
class SegmentationBuilder {
public:
    virtual ~SegmentationBuilder() = default;
    // The parsed "segmentation-data" (an empty text gives the empty record) and the compare flag.
    virtual vuq_base::Result<SegmentationSettings> segmentation_settings() const = 0;
    // Applies the settings to one inner encoder made from the upstream factory, before it is in
    // a bin; `ratio` is the region's share of the pixels of all regions (1 for a single one).
    // A setting that cannot be applied is logged and skipped.
    virtual void set_encoder_properties(GstElement* encoder, double ratio) const = 0;
};

class Settings : public SegmentationBuilder {
public:
    explicit Settings(Codec codec) : codec_(codec) {}

    Codec codec() const { return codec_; }

    // Stores a value GObject checked against the installed spec, in the field named like it.
    void set_property(const GValue* value, GParamSpec* pspec);
    // Puts the field named like the spec into `value`, initialised to the spec's type.
    void property(GValue* value, GParamSpec* pspec) const;

    vuq_base::Result<SegmentationSettings> segmentation_settings() const override;
    void set_encoder_properties(GstElement* encoder, double ratio) const override;

    SettingsFields fields;

private:
    Codec codec_;
};

// The bin's property list taken over from an upstream encoder: the own "segmentation-data" and
// "rc-mode", the mandatory properties and the optional ones that the encoder has, each checked
// for its type and default. Fails with the first broken requirement ("Cannot find property
// 'tune'", "Default of number property 'qp-const-i' not equal 0 != -1", ...).
vuq_base::Result<std::vector<GParamSpec*>> derive_property_specs(GstElementFactory* encoder, Codec codec);

// The codec's list, derived on the first call from the recorded encoder and kept for the
// process (also when the derivation failed).
const vuq_base::Result<std::vector<GParamSpec*>>& property_specs(Codec codec);

// Of each structure only its name, caps features and "format" field; structures without one
// are dropped. ANY and empty caps give empty caps. Returns new caps.
GstCaps* reduce_caps_to_formats(const GstCaps* caps);

// The bin's pad templates "sink", "src" and "src_%u": the sink takes the formats of the list
// that both the encoder and the decoder offer (every format the encoder takes when there is no
// decoder, given as ANY caps) in CUDA and in system memory, of any size from the encoder's
// minimum up; the sources give what the encoder gives.
vuq_base::Result<std::vector<GstPadTemplate*>> derive_pad_templates(GstElementFactory* encoder,
                                                                     const GstCaps* decoder_caps,
                                                                     std::span<const char* const> formats);

// The codec's templates, derived on the first call from the recorded encoder and decoder caps.
const vuq_base::Result<std::vector<GstPadTemplate*>>& pad_templates(Codec codec);

// The element type of a codec's bin, registered on the first call.
GType bin_get_type(Codec codec);

// Sets up the input type detection of a bin at its change from NULL to READY: a "typefind" child
// behind the "sink" ghost pad, whose "have-type" builds the inner chain with
// build_segmentation_bin. Takes the ownership of `weak_bin` (a weak reference to the bin).
vuq_base::Result<void> setup_typefind(GstBin* bin, Codec codec, GWeakRef* weak_bin);

// Builds the inner chain of a bin once its input caps are known. Its failures are logged as
// "Cannot create encoder" with their cause.
vuq_base::Result<void> build_segmentation_bin(GstBin* bin, Codec codec, GstCaps* caps);

// The failure texts of building steps, above GStreamer's own message.
vuq_base::Error cannot_create_element(const char* factory_name);
vuq_base::Error cannot_add_element(GstObject* child, GstBin* bin, const char* cause);

} // namespace gstvuqnvcodec::common
