#include "roraravu/queries.hpp"

#include "device_spec_builder/device_spec_builder.hpp"
#include "element_spec_builder/element_spec_builder.hpp"
#include "gst_helper/device_providers.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"
#include "gst_helper/init.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>

namespace vuq_roraravu_service_lib::roraravu {

using gst_helper::Ref;
using v4::element_spec::MediaType;
using vuq_base::Result;

namespace {

// A root with one line per examined factory, for the trace log.
struct LogTree {
    std::string root;
    std::vector<std::string> leaves;

    void log() const {
        if (!vuq_base::logging::enabled(vuq_base::logging::Level::Trace, kQueriesLogTarget)) return;
        std::string text = fmt::format("\n{}\n", root);
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            text += fmt::format("{} {}\n", i + 1 < leaves.size() ? "├──" : "└──", leaves[i]);
        }
        vuq_base::logging::log(vuq_base::logging::Level::Trace, kQueriesLogTarget, text);
    }
};

std::string factory_name(GstElementFactory* factory) {
    return gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
}

// Caps of the factory's static pad templates of that direction, in template order.
void append_template_caps(GstElementFactory* factory, GstPadDirection direction,
                          std::vector<Ref<GstCaps>>& out) {
    for (const GList* item = gst_element_factory_get_static_pad_templates(factory); item != nullptr;
         item = item->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(item->data);
        if (templ->direction == direction) out.emplace_back(gst_static_pad_template_get_caps(templ));
    }
}

// The caps of the factory's static pad template of that name; empty caps when it has none.
Ref<GstCaps> template_caps_named(GstElementFactory* factory, std::string_view name) {
    for (const GList* item = gst_element_factory_get_static_pad_templates(factory); item != nullptr;
         item = item->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(item->data);
        if (name == templ->name_template) return Ref<GstCaps>(gst_static_pad_template_get_caps(templ));
    }
    return Ref<GstCaps>(gst_caps_new_empty());
}

bool can_src_any(GstElementFactory* factory, const std::vector<Ref<GstCaps>>& caps_list) {
    for (const auto& caps : caps_list) {
        if (gst_element_factory_can_src_any_caps(factory, caps.get())) return true;
    }
    return false;
}

Result<v4::element_spec::Spec> describe_factory(GstElementFactory* factory) {
    element_spec_builder::ElementSpecBuilder builder;
    builder.factory = gst_helper::borrow(factory);
    return builder.build();
}

// Encoders whose output the muxer takes but which do not record with their defaults: offering them
// would only lead to a failed start or a file that does not play.
struct LeftOut {
    std::string_view name;
    std::string_view reason;
};
constexpr LeftOut kEncodersLeftOut[] = {
    {"avenc_dca", "FFmpeg's DTS encoder is experimental and refuses to encode unless 'strict' is 'experimental'"},
    {"avenc_mpeg1video", "this GStreamer's FFmpeg MPEG-1 encoder takes no raw video: its caps never negotiate"},
    {"avenc_mpeg2video", "this GStreamer's FFmpeg MPEG-2 encoder takes no raw video: its caps never negotiate"},
    {"avenc_mpeg4", "FFmpeg's MPEG-4 encoder stamps every frame with time 0, so a recording lasts one frame"},
    {"avenc_rv10", "the RealVideo 1.0 stream in Matroska lacks the header data decoders need"},
    {"avenc_rv20", "the RealVideo 2.0 stream in Matroska lacks the header data decoders need"},
    {"avenc_dvvideo", "FFmpeg's DV encoder takes only the picture sizes and rates of DV"},
    {"avenc_h263p", "FFmpeg's H.263+ encoder takes only sizes up to 2048x1152 whose width and height are multiples "
                    "of 4: it refuses 1366x768 and 2560x1440 screens"},
    {"avenc_h264_omx", "the OpenMAX H.264 encoder needs OpenMAX hardware"},
    {"avenc_mpeg4_omx", "the OpenMAX MPEG-4 encoder needs OpenMAX hardware"},
    // A configuration that names it still starts, and records what it takes.
    {"mpeg2enc", "mjpegtools' encoder ends the whole process on a picture it refuses: in its default MPEG-1 "
                 "format one 4096 or more wide, as a screen of two 2560x1440 monitors is"},
    // Its stream reaches the muxer through av1parse: a configuration that names it still starts.
    {"av1enc", "libaom's AV1 encoder at its default speed encodes a live picture far slower than it comes: on "
               "two cores 2.5 s of a 1280x720 picture took over five minutes"},
};

std::optional<std::string_view> left_out_reason(std::string_view name) {
    for (const LeftOut& entry : kEncodersLeftOut) {
        if (entry.name == name) return entry.reason;
    }
    return std::nullopt;
}

// Whether a stream of the encoder reaches the muxer pad as a recording links it: its output
// fits, or one parser takes that output and gives what the muxer takes.
bool output_reaches_muxer(GstElementFactory* encoder, const std::string& name, GstCaps* muxer_caps) {
    std::vector<Ref<GstCaps>> src_caps;
    append_template_caps(encoder, GST_PAD_SRC, src_caps);
    for (const auto& caps : src_caps) {
        if (gst_helper::find_needed_parser(name, caps.get(), muxer_caps)) return true;
    }
    return false;
}

void add_encoders(GstElementFactoryListType type, std::string_view kind, GstCaps* muxer_caps, LogTree& tree,
                  std::vector<v4::element_spec::Spec>& result) {
    for (const auto& factory : gst_helper::factories_by_rank(type)) {
        const std::string name = factory_name(factory.get());
        if (!output_reaches_muxer(factory.get(), name, muxer_caps)) {
            tree.leaves.push_back(fmt::format("'{}' incompatible", name));
            continue;
        }
        if (auto reason = left_out_reason(name)) {
            tree.leaves.push_back(fmt::format("'{}' left out: {}", name, *reason));
            continue;
        }
        auto spec = describe_factory(factory.get());
        if (!spec) {
            const std::string error = spec.error().full_text();
            VUQ_WARN(kQueriesLogTarget, "Cannot create {} encoder '{}': {}", kind, name, error);
            tree.leaves.push_back(fmt::format("'{}' cannot create: {}", name, error));
            continue;
        }
        result.push_back(std::move(*spec));
        tree.leaves.push_back(fmt::format("{} compatible", name));
    }
}

void add_sources(GstElementFactoryListType type, std::string_view kind,
                 std::vector<v4::element_spec::Spec>& result) {
    for (const auto& factory : gst_helper::factories_by_rank(type)) {
        auto spec = describe_factory(factory.get());
        if (!spec) {
            VUQ_WARN(kQueriesLogTarget, "Cannot create {} source '{}': {}", kind,
                     factory_name(factory.get()), spec.error().full_text());
            continue;
        }
        result.push_back(std::move(*spec));
    }
}

} // namespace

Result<std::vector<v4::element_spec::Spec>> query_elements(MediaType flags) {
    if (auto ready = gst_helper::init(); !ready) return std::unexpected(std::move(ready.error()));

    Ref<GstElementFactory> muxer = gst_helper::adopt(gst_element_factory_find("matroskamux"));
    if (!muxer) return std::unexpected(gst_helper::error_cannot_find_element_factory("matroskamux"));

    std::vector<Ref<GstCaps>> muxer_sink_caps;
    append_template_caps(muxer.get(), GST_PAD_SINK, muxer_sink_caps);

    LogTree parser_tree{"Determine muxer compatible parsers", {}};
    for (const auto& parser : gst_helper::factories_by_rank(GST_ELEMENT_FACTORY_TYPE_PARSER)) {
        const std::string name = factory_name(parser.get());
        const bool compatible = can_src_any(parser.get(), muxer_sink_caps);
        parser_tree.leaves.push_back(fmt::format("'{}' {}", name, compatible ? "compatible" : "incompatible"));
    }
    parser_tree.log();

    std::vector<v4::element_spec::Spec> result;
    if (flags.contains(MediaType::ENCODER)) {
        LogTree encoder_tree{"Determine muxer compatible encoders", {}};
        if (flags.contains(MediaType::MEDIA_VIDEO)) {
            Ref<GstCaps> video = template_caps_named(muxer.get(), "video_%u");
            add_encoders(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER, "video", video.get(), encoder_tree, result);
        }
        if (flags.contains(MediaType::MEDIA_AUDIO)) {
            Ref<GstCaps> audio = template_caps_named(muxer.get(), "audio_%u");
            add_encoders(GST_ELEMENT_FACTORY_TYPE_AUDIO_ENCODER, "audio", audio.get(), encoder_tree, result);
        }
        encoder_tree.log();
    }
    if (flags.contains(MediaType::SOURCE)) {
        if (flags.contains(MediaType::MEDIA_VIDEO)) {
            add_sources(GST_ELEMENT_FACTORY_TYPE_SRC | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, "video", result);
        }
        if (flags.contains(MediaType::MEDIA_AUDIO)) {
            add_sources(GST_ELEMENT_FACTORY_TYPE_SRC | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, "audio", result);
        }
    }
    if (flags.contains(MediaType::all())) {
        if (Ref<GstElementFactory> sink = gst_helper::adopt(gst_element_factory_find("vuqsplitsink"))) {
            auto spec = describe_factory(sink.get());
            if (spec) {
                result.push_back(std::move(*spec));
            } else {
                VUQ_WARN(kQueriesLogTarget, "Cannot create element '{}': {}", factory_name(sink.get()),
                         spec.error().full_text());
            }
        }
    }
    return result;
}

Result<std::vector<v4::element_spec::Spec>> query_elements_by_names(const std::vector<std::string>& names) {
    if (auto ready = gst_helper::init(); !ready) return std::unexpected(std::move(ready.error()));
    std::vector<v4::element_spec::Spec> result;
    result.reserve(names.size());
    for (const std::string& name : names) {
        Ref<GstElementFactory> factory = gst_helper::adopt(gst_element_factory_find(name.c_str()));
        if (!factory) continue;
        auto spec = describe_factory(factory.get());
        if (!spec) return std::unexpected(std::move(spec.error()));
        result.push_back(std::move(*spec));
    }
    return result;
}

namespace {

// The devices of the monitor's running providers, filtered and hidden as the monitor's own listing
// (gst_device_monitor_get_devices) does, in the same order.
//
// The monitor's listing also asks the providers that failed to start, and such a provider probes
// afresh at every call: PulseAudio's probe without a reachable server leaves a pipe pair and a
// shared-memory file open each time, so a chooser asking once a second ran out of descriptors.
// The monitor never retries their start, so they have nothing to add, and only running providers
// are asked here.
std::vector<roraravu_common::protocol::device_spec::Spec> describe_devices(
    GstDeviceMonitor* monitor, const std::string& classes) {
    std::vector<Ref<GstObject>> providers;
    gchar** names = gst_device_monitor_get_providers(monitor);
    // Providers are one instance per factory: these are the monitor's own.
    for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
        if (GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(*name)) {
            providers.emplace_back(GST_OBJECT(provider));
        }
    }
    g_strfreev(names);

    // Unless all devices are shown, a provider that another one of the monitor stands in for is
    // left out.
    std::set<std::string, std::less<>> hidden;
    if (!gst_device_monitor_get_show_all_devices(monitor)) {
        for (const auto& provider : providers) {
            gchar** hides = gst_device_provider_get_hidden_providers(GST_DEVICE_PROVIDER(provider.get()));
            for (gchar** name = hides; name != nullptr && *name != nullptr; ++name) hidden.insert(*name);
            g_strfreev(hides);
        }
    }

    std::vector<roraravu_common::protocol::device_spec::Spec> result;
    for (const auto& object : providers) {
        auto* provider = GST_DEVICE_PROVIDER(object.get());
        if (!gst_device_provider_is_started(provider)) continue;
        GstDeviceProviderFactory* factory = gst_device_provider_get_factory(provider);
        if (factory != nullptr && hidden.contains(std::string_view(GST_OBJECT_NAME(factory)))) continue;
        GList* devices = gst_device_provider_get_devices(provider);
        for (GList* item = devices; item != nullptr; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            // The monitor's filter matches caps, which a device without caps never does.
            Ref<GstCaps> caps = gst_helper::adopt(gst_device_get_caps(device));
            if (!caps) continue;
            // No classes ("") match every device.
            if (!gst_device_has_classes(device, classes.c_str())) continue;
            if (auto spec = device_spec_builder::DeviceSpecBuilder::build(device)) result.push_back(std::move(*spec));
        }
        g_list_free_full(devices, gst_object_unref);
    }
    return result;
}

// Starts the monitor's providers as gst_device_monitor_start does, in the monitor's order (by rank),
// except that unless all devices are shown, a provider that one started before hides is not
// started at all: the monitor would start it and only leave its devices out. PipeWire's provider
// hides PulseAudio's once it sees the sound cards. The started providers, in order.
std::vector<Ref<GstObject>> start_providers(GstDeviceMonitor* monitor, bool show_all) {
    std::vector<Ref<GstObject>> started;
    std::set<std::string, std::less<>> hidden;
    gchar** names = gst_device_monitor_get_providers(monitor);
    for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
        if (!show_all && hidden.contains(std::string_view(*name))) {
            VUQ_DEBUG(kQueriesLogTarget, "Device provider '{}' is hidden by another one and not started", *name);
            continue;
        }
        // Providers are one instance per factory: these are the monitor's own.
        GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(*name);
        if (provider == nullptr) continue;
        Ref<GstObject> held(GST_OBJECT(provider));
        if (!gst_device_provider_start(provider)) continue;
        gchar** hides = gst_device_provider_get_hidden_providers(provider);
        for (gchar** other = hides; other != nullptr && *other != nullptr; ++other) hidden.insert(*other);
        g_strfreev(hides);
        started.push_back(std::move(held));
    }
    g_strfreev(names);
    return started;
}

} // namespace

void DeviceMonitorSlot::store(gst_helper::Ref<GstDeviceMonitor> monitor, std::string classes,
                              std::vector<gst_helper::Ref<GstObject>> started) {
    clear();
    monitor_ = std::move(monitor);
    classes_ = std::move(classes);
    started_ = std::move(started);
}

void DeviceMonitorSlot::clear() {
    // Stopped in the reverse order of their starts, as the monitor stops its own.
    while (!started_.empty()) {
        gst_helper::stop_device_provider(GST_DEVICE_PROVIDER(started_.back().get()));
        started_.pop_back();
    }
    monitor_.reset();
    classes_.clear();
}

Result<std::vector<roraravu_common::protocol::device_spec::Spec>> query_devices(
    DeviceMonitorSlot& slot, const std::optional<std::string>& classes, bool show_all) {
    if (auto ready = gst_helper::init(); !ready) return std::unexpected(std::move(ready.error()));
    if (slot.holds_monitor()) return describe_devices(slot.monitor(), slot.classes());

    // The monitor chooses the providers by the class filter and orders them; their starts and stops
    // are the slot's.
    Ref<GstDeviceMonitor> monitor = gst_helper::adopt(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), classes ? classes->c_str() : nullptr, nullptr);
    gst_device_monitor_set_show_all_devices(monitor.get(), show_all ? TRUE : FALSE);
    auto started = start_providers(monitor.get(), show_all);
    if (started.empty()) return vuq_base::fail("Failed to start");
    auto result = describe_devices(monitor.get(), classes.value_or(""));
    slot.store(std::move(monitor), classes.value_or(""), std::move(started));
    return result;
}

} // namespace vuq_roraravu_service_lib::roraravu
