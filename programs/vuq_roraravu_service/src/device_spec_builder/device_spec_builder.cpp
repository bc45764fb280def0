/*
 * Turns a device reported by a GStreamer device monitor into a device description. It has the
 * device make its element, reads the property values that identify the device, and passes the
 * element, its factory, the device class and the device caps to ElementSpecBuilder to get the
 * element description. Elements of factories in kListedFactories report only the properties named
 * there. Elements of any other factory report every readable, writable, non-deprecated, non-hidden
 * property whose type converts to a known type. A failure at any step yields nothing, never a
 * partial description.
 */
#include "device_spec_builder/device_spec_builder.hpp"

#include "element_spec_builder/element_spec_builder.hpp"
#include "element_spec_builder/value_spec.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/ref.hpp"

#include <array>
#include <span>
#include <string_view>

namespace vuq_roraravu_service_lib::device_spec_builder {

namespace v4 = roraravu_common::configuration::version4;
using gst_helper::Ref;

namespace {

// The span names the properties that identify the device. An empty span, as for vuqnvfbc, means
// the description carries no properties.
struct ListedFactory {
    std::string_view factory;
    std::span<const std::string_view> properties;
};

constexpr std::array<std::string_view, 1> kDisplayName{"display-name"};
constexpr std::array<std::string_view, 1> kDevice{"device"};

// Elements whose device is fully identified by these properties; the others report every
// property they can read and write.
constexpr std::array kListedFactories{
    ListedFactory{"vuqnvfbc", {}},
    ListedFactory{"ximagesrc", kDisplayName},
    ListedFactory{"v4l2src", kDevice},
    ListedFactory{"pulsesrc", kDevice},
    ListedFactory{"alsasrc", kDevice},
};

// Takes ownership of a GLib string: copies it, frees it, and turns null into an empty string.
std::string take_text(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

} // namespace

std::optional<roraravu_common::protocol::device_spec::Spec> DeviceSpecBuilder::build(GstDevice* device) {
    // A device that cannot make an element is left out.
    Ref<GstElement> element = gst_helper::adopt(gst_device_create_element(device, nullptr));
    if (!element) return std::nullopt;
    GstElementFactory* factory = gst_element_get_factory(element.get());
    // This name is passed only to the type conversion, which uses it in its trace messages.
    const std::string element_name = factory != nullptr
                                         ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))
                                         : gst_helper::object_name(element.get());
    if (factory == nullptr) return std::nullopt;
    const std::string_view factory_name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));

    v4::property::Properties properties;
    GObjectClass* klass = G_OBJECT_GET_CLASS(element.get());
    const ListedFactory* listed = nullptr;
    // There is no break, so the last matching row wins. The factory names in the table are
    // distinct, so at most one row matches.
    for (const ListedFactory& row : kListedFactories) {
        if (row.factory == factory_name) listed = &row;
    }
    if (listed != nullptr) {
        for (std::string_view name : listed->properties) {
            const std::string property_name(name);
            GParamSpec* spec = g_object_class_find_property(klass, property_name.c_str());
            // An element of this factory without the property, or unable to read it, cannot say
            // which device it captures; the device is left out.
            if (spec == nullptr || (spec->flags & G_PARAM_READABLE) == 0) return std::nullopt;
            // The value is initialised to the property's type so that g_object_get_property can
            // fill it.
            gst_helper::Value value(spec->value_type);
            g_object_get_property(G_OBJECT(element.get()), property_name.c_str(), value.get());
            auto type = element_spec_builder::property_type_from_param_spec(spec, value.get(), element_name);
            // The converted type holds the value just read from this device's element, and
            // default_value of that type is what gets stored.
            properties.insert(v4::property_spec::Key(property_name), type.default_value());
        }
    } else {
        // A further element of the same factory must be possible, as the recording will make one.
        Ref<GstElement> further = gst_helper::adopt(gst_element_factory_create(factory, nullptr));
        if (!further) return std::nullopt;
        further.reset();
        guint count = 0;
        GParamSpec** specs = g_object_class_list_properties(klass, &count);
        for (guint i = 0; i < count; ++i) {
            GParamSpec* spec = specs[i];
            if ((spec->flags & G_PARAM_READABLE) == 0 || (spec->flags & G_PARAM_WRITABLE) == 0 ||
                (spec->flags & G_PARAM_DEPRECATED) != 0 ||
                element_spec_builder::is_hidden_property_name(g_param_spec_get_name(spec))) {
                continue;
            }
            gst_helper::Value value(spec->value_type);
            g_object_get_property(G_OBJECT(element.get()), g_param_spec_get_name(spec), value.get());
            auto type = element_spec_builder::property_type_from_param_spec(spec, value.get(), element_name);
            // Types that convert to Unknown are skipped, such as object, boxed and pointer
            // properties.
            if (std::holds_alternative<v4::property_spec::Type::Unknown>(type.value)) continue;
            properties.insert(v4::property_spec::Key(g_param_spec_get_name(spec)), type.default_value());
        }
        g_free(specs);
    }

    // The device class text is used twice: as the builder's klass, which sets the media-type
    // flags, and as the description's class.
    const std::string classname = take_text(gst_device_get_device_class(device));
    element_spec_builder::ElementSpecBuilder builder;
    builder.klass = classname;
    builder.factory = gst_helper::borrow(factory);
    builder.caps = Ref<GstCaps>(gst_device_get_caps(device));
    // The device's own element is described rather than a fresh one, so its properties show this
    // device's values.
    builder.element = std::move(element);
    auto spec = builder.build();
    // The builder's error is dropped, for example when the element has no pad templates, and the
    // device is left out.
    if (!spec) return std::nullopt;

    return roraravu_common::protocol::device_spec::Spec{
        gst_helper::object_name(device),
        take_text(gst_device_get_display_name(device)),
        classname,
        std::move(*spec),
        std::move(properties),
    };
}

} // namespace vuq_roraravu_service_lib::device_spec_builder
