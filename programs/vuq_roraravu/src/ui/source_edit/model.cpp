/*
 * Edits one recording source in a vertical box: a warning banner, a row naming the chosen element
 * with Choose and Advanced buttons, one stream group per element stream (a FactoryVecDeque of
 * PadFactory rows), and Cancel and Next buttons. source_ holds the key, properties and configured
 * pads. device_, description_, title_, ready_ and has_video_ are derived from it by refresh() and
 * devices_changed(). update_view writes that state into the widgets. Sources arrive from New
 * (empty, then opens the chooser), Edit, or the chooser's Ok. Next answers edited_source(), whose
 * pads come from the factory rows rather than from source_.pads.
 */
#include "ui/source_edit/model.hpp"

#include "localization/localization.hpp"
#include "ui/element_lists/element_lists.hpp"
#include "ui/shared_state.hpp"
#include "ui/source_chooser_dialog/default_source.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include "vuq_base/logging.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace vuq_roraravu::ui::source_edit::model {

namespace {

using Sender = vuq_ui_components::ComponentSender<SourceEdit>;
namespace pf = pad_factory;

// Log target of the device-match debug line in devices_changed.
constexpr std::string_view kWidgetTarget = "vuq_roraravu::ui::source_edit::widget";

std::string text(const char* attribute, const vuq_base::localization::FluentArgs& args = {}) {
    return localization::language_loader().get_attr("source-edit", attribute, args);
}

SourceEditMsg own(SourceEditPrivateMsg msg) { return SourceEditMsg::PrivateMessage{std::move(msg)}; }

// Each click posts msg as this component's private input.
void send_on_click(GtkWidget* button, const Sender& sender, SourceEditPrivateMsg msg) {
    widget_helpers::send_on(button, "clicked", sender.input_sender(), own(std::move(msg)));
}

GtkWidget* content_button(const char* label_attribute, const char* icon, AdwButtonContent** content_out = nullptr) {
    return widget_helpers::content_button(text(label_attribute), icon, content_out);
}

// Keeps the button from stretching to the row's height by centring it vertically.
GtkWidget* row_button(const char* label_attribute, const char* icon, AdwButtonContent** content_out = nullptr) {
    GtkWidget* button = content_button(label_attribute, icon, content_out);
    gtk_widget_set_vexpand(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

// Gives the banner box libadwaita's warning look: its warning background and foreground colours
// and a card's rounded corners. The style is the box's own (the label and icon take its colour).
void style_warning_banner(GtkWidget* box) {
    // The provider is attached to this box's style context only, so the .warning-banner rule
    // reaches this widget and no other. The context keeps its own reference, so ours is dropped
    // afterwards.
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
                                    ".warning-banner { background-color: @warning_bg_color; color: @warning_fg_color;"
                                    " border-radius: 12px; }",
                                    -1);
    // The per-widget style-context API is deprecated in GTK 4, so its warning is silenced around
    // this call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(provider);
}

// The debug form of an element key: Key("ximagesrc").
std::string key_debug(const std::string& key) { return "Key(\"" + key + "\")"; }

}  // namespace

// True when the source uses the device's element key and agrees with every property the device
// sets. For each property, a source value must equal the device's; with no source value, the spec
// default must equal it. For example, a device setting p=3 matches a source without p only if p
// defaults to 3. A device property the element doesn't describe means no match. Properties whose
// description is disabled are ignored.
bool describes_device(const Source& source, const DeviceDescription& device) {
    const ElementDescription element(device.spec());
    if (source.key != element->spec.key.as_str()) return false;
    for (const auto& [name, value] : device.spec().element_properties) {
        const configuration::element_description::PropertyDescription* found = nullptr;
        for (const auto& property : element->property_descriptions) {
            if (property.spec.key.as_str() == name.as_str()) {
                found = &property;
                break;
            }
        }
        if (found == nullptr) return false;
        if (found->desc != nullptr && found->desc->disabled) continue;
        if (const auto* set = source.properties.find(name.as_str())) {
            if (!(*set == value)) return false;
        } else if (!(found->spec.default_value() == value)) {
            return false;
        }
    }
    return true;
}

GtkBox* SourceEdit::init_root() { return GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5)); }

SourceEdit::SourceEdit(Init init, GtkBox* root, const Sender& sender) : root_(root) {
    // Without an initial source, source_ keeps an empty key, so refresh gives the empty title and
    // no streams.
    if (init) source_ = std::move(*init);

    // The banner: libadwaita 1.2 has no AdwBanner, so a box in libadwaita's warning colours (the
    // theme's named colours, so a dark or high-contrast style keeps its own) with the warning icon.
    widgets_.banner = GTK_REVEALER(gtk_revealer_new());
    GtkWidget* banner_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(banner_box, "warning-banner");
    style_warning_banner(banner_box);
    GtkWidget* banner_icon = gtk_image_new_from_icon_name("warning");
    gtk_widget_set_margin_start(banner_icon, 12);
    gtk_box_append(GTK_BOX(banner_box), banner_icon);
    GtkWidget* banner_label = gtk_label_new(text("source-banner").c_str());
    gtk_label_set_wrap(GTK_LABEL(banner_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(banner_label), 0);
    gtk_widget_set_margin_top(banner_label, 10);
    gtk_widget_set_margin_bottom(banner_label, 10);
    gtk_widget_set_margin_end(banner_label, 12);
    gtk_widget_set_hexpand(banner_label, TRUE);
    gtk_box_append(GTK_BOX(banner_box), banner_label);
    gtk_revealer_set_child(widgets_.banner, banner_box);
    gtk_box_append(root_, GTK_WIDGET(widgets_.banner));

    GtkWidget* source_group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(source_group), text("source-title").c_str());
    widgets_.source_row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(widgets_.source_row), FALSE);
    widgets_.choose_button = row_button("btn-choose", "horizontal-arrows", &widgets_.choose_content);
    widgets_.advanced_button = row_button("btn-advanced", "settings");
    adw_action_row_add_suffix(widgets_.source_row, widgets_.choose_button);
    adw_action_row_add_suffix(widgets_.source_row, widgets_.advanced_button);
    // Activating the whole row acts as clicking Choose.
    adw_action_row_set_activatable_widget(widgets_.source_row, widgets_.choose_button);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(source_group), GTK_WIDGET(widgets_.source_row));
    gtk_box_append(root_, source_group);
    send_on_click(widgets_.choose_button, sender, SourceEditPrivateMsg::SourceChooserShow{});
    send_on_click(widgets_.advanced_button, sender, SourceEditPrivateMsg::EditSourcePropertiesShow{});

    widgets_.streams_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12));
    gtk_box_append(root_, GTK_WIDGET(widgets_.streams_box));

    GtkWidget* spacer = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_add_css_class(spacer, "spacer");
    gtk_widget_set_vexpand(spacer, TRUE);
    gtk_box_append(root_, spacer);
    GtkWidget* line = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_hexpand(line, TRUE);
    gtk_box_append(root_, line);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    widgets_.cancel_button = content_button("btn-cancel", "x-circular");
    widgets_.next_button = content_button("btn-next", "right-large");
    gtk_box_append(GTK_BOX(buttons), widgets_.cancel_button);
    gtk_box_append(GTK_BOX(buttons), widgets_.next_button);
    gtk_box_append(root_, buttons);
    send_on_click(widgets_.cancel_button, sender, SourceEditPrivateMsg::Cancel{});
    send_on_click(widgets_.next_button, sender, SourceEditPrivateMsg::Ok{});
    // Escape does the same as the Cancel button.
    widget_helpers::add_escape_handler(GTK_WIDGET(root_), [to = sender.input_sender()] {
        to.send(own(SourceEditPrivateMsg::Cancel{}));
    });

    // The chooser is launched once and reused for every showing; its answers come back as
    // SourceChooserMsg.
    source_chooser_ = vuq_ui_components::launch<source_chooser_dialog::model::SourceChooserDialog>({}).forward(
        sender.input_sender(), [](source_chooser_dialog::SourceChooserDialogOutput out) {
            return own(SourceEditPrivateMsg::SourceChooserMsg{std::move(out)});
        });
    advanced_source_dialog_ =
        vuq_ui_components::launch<advanced_source_dialog::model::AdvancedSourceDialog>(nullptr).forward(
            sender.input_sender(), [](advanced_source_dialog::AdvancedSourceDialogOutput out) {
                return own(SourceEditPrivateMsg::AdvancedSourceDialogMsg{std::move(out)});
            });
    // Factory rows are placed in streams_box; their outputs return as PadFactoryMsg.
    pads_ = std::make_unique<vuq_ui_components::FactoryVecDeque<pf::PadFactory>>(
        vuq_ui_components::containers::box(widgets_.streams_box),
        vuq_ui_components::forward_to(sender.input_sender(), [](pf::PadFactoryOutput out) {
            return own(SourceEditPrivateMsg::PadFactoryMsg{std::move(out)});
        }));
    ELEMENT_DESCRIPTIONS.subscribe(sender.input_sender(), [](const ElementDescriptions&) {
        return own(SourceEditPrivateMsg::ElementDescriptionsChanged{});
    });
    DEVICE_DESCRIPTIONS.subscribe(sender.input_sender(),
                                  [](const DeviceDescriptions&) { return own(SourceEditPrivateMsg::DevicesChanged{}); });
    // Derives the initial state, then shows it once.
    refresh();
    update_view(sender);
}

Source SourceEdit::edited_source() const {
    Source out;
    out.key = source_.key;
    out.properties = source_.properties;
    // Pads come from the factory rows in order, so only streams the current element has are ever
    // answered.
    for (std::size_t i = 0; i < pads_->size(); ++i) out.pads.push_back(pads_->get(i).pad());
    return out;
}

void SourceEdit::attach(GtkWidget* window) const {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(root_));
    // Makes the dialog transient for the editor's toplevel only if that root is a window;
    // otherwise the parent is cleared.
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
}

void SourceEdit::set_source(Source source, std::optional<DeviceDescription> device) {
    source_ = std::move(source);
    // Clearing the rows makes refresh rebuild every stream from the new source's configured pads.
    pads_->clear();
    device_ = std::move(device);
    // Reset before refresh. If no element is found, refresh returns early and both stay false,
    // keeping Next disabled.
    ready_ = false;
    has_video_ = false;
    refresh();
}

void SourceEdit::refresh() {
    // Cleared first, so a key no longer among the descriptions leaves description_ empty.
    description_.reset();
    {
        auto elements = ELEMENT_DESCRIPTIONS.read();
        for (const auto& element : *elements) {
            if (element->spec.key.as_str() == source_.key) {
                description_ = element;
                break;
            }
        }
    }
    if (description_) {
        title_ = element_lists::long_name(*description_);
    } else if (!source_.key.empty()) {
        title_ = text("source-unknown-title", {{"name", source_.key}});
    } else {
        title_ = text("source-empty-title");
    }

    std::optional<ElementDescription> element;
    // A matched device's spec decides the streams even when the key also has a description.
    if (device_) {
        element = ElementDescription(device_->spec());
    } else {
        element = description_;
    }
    // With no element, the rows stay as they are; after set_source that means none.
    if (!element) return;

    // The element's streams as the default source makes them (source pads of a fixed name, each
    // with its media kind), so that what the chooser filled in is what the groups show. Streams of
    // an element shown before that this one does not have go, so that they never reach the probe
    // or the configuration.
    const auto streams = source_chooser_dialog::model::stream_pads(**element);
    // Walks backwards, so removing index i leaves the indices still to visit unchanged.
    for (std::size_t i = pads_->size(); i-- > 0;) {
        const std::string& name = pads_->get(i).pad().name;
        if (std::none_of(streams.begin(), streams.end(), [&](const auto& s) { return s.spec->name == name; })) {
            pads_->remove(i);
        }
    }

    bool ready = true;
    bool video = false;
    for (const auto& stream : streams) {
        const PadSpec& pad_spec = *stream.spec;
        std::optional<std::size_t> existing;
        for (std::size_t i = 0; i < pads_->size(); ++i) {
            if (pads_->get(i).pad().name == pad_spec.name) {
                existing = i;
                break;
            }
        }
        if (existing) {
            // An existing row stays and only receives the new pad spec and encoder filter.
            pads_->send(*existing, pf::PadFactoryInput::UpdatePadSpec{pad_spec, pf::encoder_filter(stream.media)});
        } else {
            // A new row starts from the configured pad of the same name in source_.pads, or from
            // just the name.
            v4::source::Pad pad;
            auto configured = std::find_if(source_.pads.begin(), source_.pads.end(),
                                           [&](const v4::source::Pad& p) { return p.name == pad_spec.name; });
            if (configured != source_.pads.end()) {
                pad = *configured;
            } else {
                pad.name = pad_spec.name;
            }
            existing = pads_->size();
            pads_->push_back(pf::PadFactoryInit{std::move(pad), pad_spec, stream.media,
                                                vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.streams_box))});
        }
        // Ready needs an encoder on every stream; video is true if any encoder is a video one. For
        // example, a video stream with an encoder plus an audio stream without one gives ready
        // false and video true.
        const auto& encoder = pads_->get(*existing).encoder_description();
        if (!encoder) ready = false;
        if (encoder && pf::is_video_encoder(*encoder)) video = true;
    }
    ready_ = ready;
    has_video_ = video;
}

void SourceEdit::devices_changed() {
    std::optional<DeviceDescription> candidate;
    {
        auto devices = DEVICE_DESCRIPTIONS.read();
        for (const auto& device : *devices) {
            // Takes the first device that describes the source.
            if (describes_device(source_, device)) {
                candidate = device;
                break;
            }
        }
    }
    VUQ_DEBUG(kWidgetTarget, "edit source {} equals {}", key_debug(source_.key),
              candidate ? "device \"" + candidate->spec().name + "\"" : std::string("NO device"));
    if (candidate) {
        // The same device as before changes nothing; a different one, or losing it, re-runs
        // refresh.
        if (device_ && device_->spec() == candidate->spec()) return;
        device_ = std::move(candidate);
        refresh();
    } else if (device_) {
        device_.reset();
        refresh();
    }
}

void SourceEdit::update(SourceEditMsg msg, const Sender& sender) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](SourceEditMsg::PrivateMessage& own_msg) { update_private(own_msg.msg, sender); },
        [&](SourceEditMsg::New& fresh) {
            other_video_ = fresh.other_video;
            // A new source starts empty and the chooser opens at once.
            set_source(Source{}, std::nullopt);
            attach(source_chooser_.widget());
            source_chooser_.emit(source_chooser_dialog::SourceChooserDialogMsg::Show{});
        },
        [&](SourceEditMsg::Edit& edit) {
            other_video_ = edit.other_video;
            set_source(std::move(edit.source), std::nullopt);
            // Asks for a device query so devices_changed can recognise the loaded source as a
            // device.
            DEVICE_QUERY_TRIGGER.emit();
        },
    });
}

void SourceEdit::update_private(SourceEditPrivateMsg& msg, const Sender& sender) {
    using P = SourceEditPrivateMsg;
    msg.visit(vuq_ui_components::Overloaded{
        [&](P::DevicesChanged) { devices_changed(); },
        [&](P::ElementDescriptionsChanged) { refresh(); },
        [&](P::EditSourcePropertiesShow) {
            // Without a description the advanced dialog has no element to show, so nothing
            // happens.
            if (!description_) return;
            attach(advanced_source_dialog_.widget());
            advanced_source_dialog_.emit(
                advanced_source_dialog::AdvancedSourceDialogMsg::Show{*description_, source_.properties});
        },
        [&](P::AdvancedSourceDialogMsg& changed) {
            changed.output.visit([&](advanced_source_dialog::AdvancedSourceDialogOutput::PropertiesChanged& properties) {
                source_.properties = std::move(properties.properties);
            });
            // New property values may make the source match a device, or stop matching one, so
            // devices are queried again.
            DEVICE_QUERY_TRIGGER.emit();
        },
        [&](P::SourceChooserShow) {
            attach(source_chooser_.widget());
            source_chooser_.emit(source_chooser_dialog::SourceChooserDialogMsg::Show{});
        },
        [&](P::SourceChooserMsg& chosen) {
            using O = source_chooser_dialog::SourceChooserDialogOutput;
            chosen.output.visit(vuq_ui_components::Overloaded{
                [&](O::Cancel) {
                    // Cancelling the chooser ends editing only when no source was chosen yet; an
                    // existing source is kept.
                    if (source_.key.empty()) sender.output(SourceEditOutput::Cancel{});
                },
                [&](O::Ok& ok) { set_source(std::move(ok.source), std::move(ok.device)); },
            });
        },
        [&](P::PadFactoryMsg& pad) {
            // EncoderChanged recomputes has_video_ from all rows; any other pad output recomputes
            // ready_.
            if (pad.output.is<pf::PadFactoryOutput::EncoderChanged>()) {
                has_video_ = false;
                for (std::size_t i = 0; i < pads_->size(); ++i) {
                    const auto& encoder = pads_->get(i).encoder_description();
                    if (encoder && pf::is_video_encoder(*encoder)) has_video_ = true;
                }
            } else {
                ready_ = true;
                for (std::size_t i = 0; i < pads_->size(); ++i) {
                    if (!pads_->get(i).encoder_description()) ready_ = false;
                }
            }
        },
        [&](P::Ok) { sender.output(SourceEditOutput::Next{edited_source()}); },
        [&](P::Cancel) { sender.output(SourceEditOutput::Cancel{}); },
    });
}

void SourceEdit::update_view(const Sender&) {
    // The banner is shown only when other_video_ and has_video_ both hold.
    gtk_revealer_set_reveal_child(widgets_.banner, other_video_ && has_video_);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widgets_.source_row), title_.c_str());
    const std::string subtitle = device_ ? text("subtitle-device", {{"name", device_->spec().longname}})
                                         : text("subtitle-no-device");
    // The row shows its texts as they are (no markup): device names come from the system.
    adw_action_row_set_subtitle(widgets_.source_row, subtitle.c_str());
    // A key with no description (unknown or empty) marks the row with the error style.
    if (description_) {
        gtk_widget_remove_css_class(GTK_WIDGET(widgets_.source_row), "error");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(widgets_.source_row), "error");
    }
    // The button reads "change" once an element is known, "choose" before.
    adw_button_content_set_label(widgets_.choose_content, text(description_ ? "btn-change" : "btn-choose").c_str());
    gtk_widget_set_sensitive(widgets_.advanced_button, description_.has_value());
    gtk_widget_set_sensitive(GTK_WIDGET(widgets_.streams_box), description_.has_value());
    // Next is enabled only when every stream has an encoder.
    gtk_widget_set_sensitive(widgets_.next_button, ready_);
}

}  // namespace vuq_roraravu::ui::source_edit::model
