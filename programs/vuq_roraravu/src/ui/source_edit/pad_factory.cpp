/*
 * Builds and runs one stream group of the source editor: a preferences group with rows for the
 * caps filter, the encoder and its quality level, plus the dialogs and two property menus the
 * group owns. The constructor launches each child and forwards its output back as a private
 * message, builds the rows, then asks for UpdateAllEncoderModels to fill the texts and the Load
 * menu. Clicks and child outputs reach update_private, which edits the copy of the pad in pad_ and
 * recomputes caps_text_, encoder_title_ and quality_text_. update_view copies those strings onto
 * the labels and sets which buttons respond. The editor changes the pad spec through UpdatePadSpec
 * and hears NowReady and EncoderChanged back.
 */
#include "ui/source_edit/pad_factory.hpp"

#include "localization/localization.hpp"
#include "ui/element_lists/element_lists.hpp"
#include "ui/encoder_qualities/encoder_qualities.hpp"
#include "ui/shared_state.hpp"
#include "ui/simple_caps/simple_caps_field.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::source_edit::pad_factory {

namespace {

using Sender = vuq_ui_components::ComponentSender<PadFactory>;
namespace pm = prop_menu_btn;

// Reads an attribute of the "source-edit" message from the current language loader, so every label
// of the group comes from one localized message.
std::string text(const char* attribute, const vuq_base::localization::FluentArgs& args = {}) {
    return localization::language_loader().get_attr("source-edit", attribute, args);
}

// Wraps a private message as the factory's own input, so clicks and child outputs all pass through
// update_private.
PadFactoryInput own(PadFactoryPrivateMsg msg) { return PadFactoryInput::PrivateMessage{std::move(msg)}; }

// Connects the button's clicked signal to the factory's input, with msg wrapped as a private
// message.
void send_on_click(GtkWidget* button, const Sender& sender, PadFactoryPrivateMsg msg) {
    widget_helpers::send_on(button, "clicked", sender.input_sender(), own(std::move(msg)));
}

// Without vexpand off and centered alignment, a suffix button would stretch to the full height of
// its action row.
GtkWidget* content_button(const char* label_attribute, const char* icon, AdwButtonContent** content_out = nullptr) {
    GtkWidget* button = widget_helpers::content_button(text(label_attribute), icon, content_out);
    gtk_widget_set_vexpand(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

// Scans the shared element descriptions by key under a read and returns the first match, or
// nullopt when no element has that key.
std::optional<ElementDescription> find_element(std::string_view key) {
    auto elements = ELEMENT_DESCRIPTIONS.read();
    for (const auto& element : *elements) {
        if (element->spec.key.as_str() == key) return element;
    }
    return std::nullopt;
}

// Keeps preset order, label and properties; an empty preset list gives an empty menu.
std::vector<pm::Entry> entries_of(const std::vector<encoder_qualities::Preset>& levels) {
    std::vector<pm::Entry> entries;
    for (const auto& level : levels) entries.push_back({level.label, level.properties});
    return entries;
}

}  // namespace

MediaType encoder_filter(std::optional<MediaType> media) {
    MediaType filter = MediaType::ENCODER;
    if (media) filter |= *media;
    return filter;
}

bool is_video_encoder(const ElementDescription& element) {
    const MediaType types = element->spec.media_type;
    return types.contains(MediaType::MEDIA_VIDEO) || types.contains(MediaType::MEDIA_IMAGE);
}

bool same_description(const ElementDescription& a, const ElementDescription& b) {
    return a->spec == b->spec && a->desc == b->desc && a->order == b->order;
}

AdwPreferencesGroup* PadFactory::init_root() { return ADW_PREFERENCES_GROUP(adw_preferences_group_new()); }

PadFactory::PadFactory(Init init, const DynamicIndex& index, AdwPreferencesGroup* root, const Sender& sender)
    : pad_(std::move(init.pad)),
      encoder_filter_(encoder_filter(init.media)),
      streams_box_(std::move(init.streams_box)),
      root_(root) {
    // A pad spec without a caps spec leaves caps_description_ empty, which later disables the caps
    // row and shows the caps-unknown text.
    if (const auto* caps = init.pad_spec.get_caps_spec()) caps_description_ = *caps;
    // An encoder whose key matches no element leaves encoder_description_ empty while pad_.encoder
    // stays set.
    if (pad_.encoder) encoder_description_ = find_element(pad_.encoder->key);
    // Three cases: a known encoder shows its long name, no encoder shows the empty title, and an
    // unmatched key is shown inside the unknown title as its "name" argument.
    if (encoder_description_) {
        encoder_title_ = element_lists::long_name(*encoder_description_);
    } else if (!pad_.encoder) {
        encoder_title_ = text("encoder-empty-title");
    } else {
        encoder_title_ = text("encoder-unknown-title", {{"name", pad_.encoder->key}});
    }

    // Children. The advanced dialog shows the menu button of its menu in its property group and
    // holds that menu's actions.
    widgets_.advanced_menu_button = gtk_menu_button_new();
    // The advanced menu button is made before the advanced dialog, since that dialog is launched
    // with it to place in its property group.
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(widgets_.advanced_menu_button), "menu");
    capabilities_dialog_ = vuq_ui_components::launch<capabilities_dialog::model::CapabilitiesDialog>({}).forward(
        sender.input_sender(), [](capabilities_dialog::CapabilitiesDialogOutput out) {
            return own(PadFactoryPrivateMsg::EditPadCapsMsg{std::move(out)});
        });
    encoder_chooser_ =
        vuq_ui_components::launch<encoder_chooser_dialog::model::EncoderChooserDialog>(encoder_filter_)
            .forward(sender.input_sender(), [](encoder_chooser_dialog::EncoderChooserDialogOutput out) {
                return own(PadFactoryPrivateMsg::EncoderChooserMsg{std::move(out)});
            });
    advanced_encoder_dialog_ =
        vuq_ui_components::launch<advanced_encoder_dialog::model::AdvancedEncoderDialog>(widgets_.advanced_menu_button)
            .forward(sender.input_sender(), [](advanced_encoder_dialog::AdvancedEncoderDialogOutput out) {
                return own(PadFactoryPrivateMsg::AdvancedEncoderDialogMsg{std::move(out)});
            });
    // The advanced menu is launched on the dialog's own widget, so its actions live on the dialog
    // window where its button is shown.
    advanced_menu_ = vuq_ui_components::launch<pm::model::PropMenuBtn>(advanced_encoder_dialog_.widget())
                         .forward(sender.input_sender(), [](pm::PropMenuBtnOutput out) {
                             return own(PadFactoryPrivateMsg::AdvancedEncoderDialogMenuMsg{std::move(out)});
                         });
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(widgets_.advanced_menu_button),
                                   G_MENU_MODEL(advanced_menu_.model().menu()));
    // The Load button holds its own menu's actions: a widget that has them from the start, so that
    // its popover finds them (a group made before its actions would not pass them on to rows built
    // earlier), and no other stream's menu can take them over.
    widgets_.load_button = gtk_menu_button_new();
    quality_menu_ = vuq_ui_components::launch<pm::model::PropMenuBtn>(widgets_.load_button).forward(
        sender.input_sender(),
        [](pm::PropMenuBtnOutput out) { return own(PadFactoryPrivateMsg::EncoderQualityMenuMsg{std::move(out)}); });

    // Widgets.
    size_group_ = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    // The index counts from zero and the title from one: index 0 gives number 1.
    adw_preferences_group_set_title(
        root_, text("pad-factory-title", {{"number", static_cast<std::int64_t>(index.current_index() + 1)}}).c_str());

    widgets_.caps_row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widgets_.caps_row), "Capabilities");
    // Any caps spec other than Empty, Any included, makes the row editable.
    const bool caps_editable =
        caps_description_ && !std::holds_alternative<v4::capability_spec::Spec::Empty>(caps_description_->value);
    gtk_widget_set_sensitive(GTK_WIDGET(widgets_.caps_row), caps_editable);
    widgets_.caps_label = GTK_LABEL(gtk_label_new(""));
    adw_action_row_add_suffix(widgets_.caps_row, GTK_WIDGET(widgets_.caps_label));
    widgets_.caps_button = content_button("btn-change", "horizontal-arrows");
    // The size group gives the change button, the encoder button box and the Load button one
    // shared width across the three rows.
    gtk_size_group_add_widget(size_group_, widgets_.caps_button);
    adw_action_row_add_suffix(widgets_.caps_row, widgets_.caps_button);
    // Activating anywhere on the row clicks this button.
    adw_action_row_set_activatable_widget(widgets_.caps_row, widgets_.caps_button);
    send_on_click(widgets_.caps_button, sender, PadFactoryPrivateMsg::EditPadCapsShow{});

    widgets_.encoder_row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widgets_.encoder_row), text("encoder-title").c_str());
    widgets_.encoder_label = GTK_LABEL(gtk_label_new(""));
    adw_action_row_add_suffix(widgets_.encoder_row, GTK_WIDGET(widgets_.encoder_label));
    GtkWidget* encoder_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_size_group_add_widget(size_group_, encoder_buttons);
    // choose_content is kept so update_view can switch this button's label between Choose and
    // Change.
    widgets_.choose_button = content_button("btn-choose", "horizontal-arrows", &widgets_.choose_content);
    widgets_.advanced_button = content_button("btn-advanced", "settings");
    gtk_box_append(GTK_BOX(encoder_buttons), widgets_.choose_button);
    gtk_box_append(GTK_BOX(encoder_buttons), widgets_.advanced_button);
    adw_action_row_add_suffix(widgets_.encoder_row, encoder_buttons);
    adw_action_row_set_activatable_widget(widgets_.encoder_row, widgets_.choose_button);
    send_on_click(widgets_.choose_button, sender, PadFactoryPrivateMsg::EncoderChooserShow{});
    send_on_click(widgets_.advanced_button, sender, PadFactoryPrivateMsg::AdvancedEncoderDialogShow{});

    widgets_.quality_row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widgets_.quality_row), text("quality-title").c_str());
    // The start margin sets the quality row in under the encoder row it belongs to.
    gtk_widget_set_margin_start(GTK_WIDGET(widgets_.quality_row), 16);
    widgets_.quality_label = GTK_LABEL(gtk_label_new(""));
    adw_action_row_add_suffix(widgets_.quality_row, GTK_WIDGET(widgets_.quality_label));
    gtk_menu_button_set_label(GTK_MENU_BUTTON(widgets_.load_button), text("btn-load-quality").c_str());
    // With use_underline on, an underscore in the localized label marks a mnemonic.
    gtk_menu_button_set_use_underline(GTK_MENU_BUTTON(widgets_.load_button), TRUE);
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(widgets_.load_button), G_MENU_MODEL(quality_menu_.model().menu()));
    gtk_size_group_add_widget(size_group_, widgets_.load_button);
    gtk_widget_set_vexpand(widgets_.load_button, FALSE);
    gtk_widget_set_valign(widgets_.load_button, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(widgets_.quality_row, widgets_.load_button);
    adw_action_row_set_activatable_widget(widgets_.quality_row, widgets_.load_button);

    // Rows are added top to bottom: caps, encoder, quality.
    adw_preferences_group_add(root_, GTK_WIDGET(widgets_.caps_row));
    adw_preferences_group_add(root_, GTK_WIDGET(widgets_.encoder_row));
    adw_preferences_group_add(root_, GTK_WIDGET(widgets_.quality_row));

    // The caps and quality texts and the Load menu are filled by the same message later refreshes
    // use; update_view then shows the labels with what is set so far.
    sender.input(own(PadFactoryPrivateMsg::UpdateAllEncoderModels{}));
    update_view(sender);
}

PadFactory::~PadFactory() {
    // The dialogs go with the group; none of them keeps the editor's window as its parent.
    for (GtkWidget* window : {capabilities_dialog_.widget(), encoder_chooser_.widget(), advanced_encoder_dialog_.widget()}) {
        // A dialog without a widget is skipped.
        if (window != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), nullptr);
    }
    // Releases the reference gtk_size_group_new returned in the constructor.
    g_object_unref(size_group_);
}

void PadFactory::attach(GtkWidget* window) const {
    // The root is looked up each time a dialog opens, so the dialog follows whichever window holds
    // the streams box then; when that root is not a window, transient-for is cleared.
    GtkRoot* root = gtk_widget_get_root(streams_box_.get());
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
}

// Checks run in order: no caps spec, then Any, then Empty, and only then a summary of the pad's
// own caps filter.
void PadFactory::refresh_caps_text() {
    if (!caps_description_) {
        caps_text_ = text("caps-unknown");
        return;
    }
    if (std::holds_alternative<v4::capability_spec::Spec::Any>(caps_description_->value)) {
        caps_text_ = text("caps-any");
        return;
    }
    if (std::holds_alternative<v4::capability_spec::Spec::Empty>(caps_description_->value)) {
        caps_text_ = text("caps-empty");
        return;
    }
    std::string summary;
    // Only fields with a simple title appear, e.g. two titled fields give "Title: value, Title:
    // value"; a filter that is not a property list, or has no titled field, shows caps-advanced.
    if (const auto* fields = std::get_if<v4::property::Properties>(&pad_.caps_filter.value)) {
        for (const auto& [name, value] : *fields) {
            auto title = simple_caps::SimpleCapsField::from_name(name.as_str()).title_attribute();
            if (!title) continue;
            if (!summary.empty()) summary += ", ";
            summary += localization::language_loader().get_attr("capabilities-dialog", *title) + ": " +
                       v4::property::to_string(value);
        }
    }
    caps_text_ = summary.empty() ? text("caps-advanced") : summary;
}

void PadFactory::refresh_quality_text() {
    // The unknown text stays when there is no known element, no encoder, or no preset that
    // matches.
    quality_text_ = text("quality-unknown");
    if (!encoder_description_ || !pad_.encoder) return;
    // The effective set is the element's default values with the pad's encoder properties inserted
    // over them.
    v4::property::Properties effective = widget_helpers::default_property_values(**encoder_description_);
    for (const auto& [name, value] : pad_.encoder->properties) effective.insert(name, value);
    // A preset matches only when its whole property set equals the effective set, so one edited
    // value turns the label back to unknown; the first matching preset wins.
    for (const auto& level : encoder_qualities::presets_for(*encoder_description_)) {
        if (level.properties == effective) {
            quality_text_ = level.label;
            return;
        }
    }
}

void PadFactory::set_quality_menu() {
    std::vector<pm::Entry> entries;
    // An unknown encoder sends an empty list, which makes update_view disable Load.
    if (encoder_description_) entries = entries_of(encoder_qualities::presets_for(*encoder_description_));
    quality_menu_.emit(pm::PropMenuBtnMsg::Set{std::move(entries)});
}

void PadFactory::update(PadFactoryInput msg, const Sender& sender) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](PadFactoryInput::UpdatePadSpec& update) {
            // Cleared first so a new pad spec without caps leaves none; the quality text and
            // encoder stay as they are.
            caps_description_.reset();
            if (const auto* caps = update.pad_spec.get_caps_spec()) caps_description_ = *caps;
            encoder_filter_ = update.encoder_filter;
            encoder_chooser_.emit(encoder_chooser_dialog::EncoderChooserDialogMsg::UpdateFilter{encoder_filter_});
            refresh_caps_text();
        },
        [&](PadFactoryInput::PrivateMessage& own_msg) { update_private(own_msg.msg, sender); },
    });
}

void PadFactory::update_private(PadFactoryPrivateMsg& msg, const Sender& sender) {
    using P = PadFactoryPrivateMsg;
    msg.visit(vuq_ui_components::Overloaded{
        [&](P::UpdateAllEncoderModels) {
            refresh_quality_text();
            set_quality_menu();
            refresh_caps_text();
        },
        [&](P::EncoderQualityMenuMsg& menu) {
            // A quality level applies only while the pad has an encoder; it replaces every encoder
            // property with the level's and resets the encoder's caps filter to its default.
            if (auto* activated = menu.output.get_if<pm::PropMenuBtnOutput::Activated>(); activated && pad_.encoder) {
                pad_.encoder->properties = std::move(activated->properties);
                pad_.encoder->caps_filter = encoder_qualities::default_encoder_caps(pad_.encoder->key);
                refresh_quality_text();
            }
        },
        [&](P::EditPadCapsShow) {
            // Without a caps spec nothing opens; the row is also insensitive then.
            if (!caps_description_) return;
            attach(capabilities_dialog_.widget());
            capabilities_dialog_.emit(capabilities_dialog::CapabilitiesDialogMsg::Show{*caps_description_, pad_.caps_filter});
        },
        [&](P::EditPadCapsMsg& changed) {
            // Other dialog outputs leave the filter as it is, though the text is still refreshed.
            changed.output.visit([&](capabilities_dialog::CapabilitiesDialogOutput::CapabilitiesChanged& caps) {
                pad_.caps_filter = std::move(caps.capability);
            });
            refresh_caps_text();
        },
        [&](P::EncoderChooserShow) {
            attach(encoder_chooser_.widget());
            encoder_chooser_.emit(encoder_chooser_dialog::EncoderChooserDialogMsg::Show{});
        },
        [&](P::EncoderChooserMsg& chosen) {
            auto* ok = chosen.output.get_if<encoder_chooser_dialog::EncoderChooserDialogOutput::Ok>();
            // Outputs other than Ok, keys with no element, and the encoder already described all
            // return without change, so choosing the same encoder again keeps its edited
            // properties.
            if (ok == nullptr) return;
            auto element = find_element(ok->key.as_str());
            if (!element) return;
            if (encoder_description_ && same_description(*encoder_description_, *element)) return;
            const auto levels = encoder_qualities::presets_for(*element);
            v4::property::Properties properties;
            // The new encoder starts from the default preset's properties, or from none when there
            // is no default preset.
            if (const auto* level = encoder_qualities::default_preset(levels)) properties = level->properties;
            const std::string key = (*element)->spec.key.as_str();
            pad_.encoder = v4::encoder::Encoder{key, std::move(properties), encoder_qualities::default_encoder_caps(key)};
            // NowReady goes out only when no known encoder was there before, including a pad whose
            // stored key matched nothing; EncoderChanged goes out on each replacement.
            const bool first = !encoder_description_;
            encoder_description_ = *element;
            encoder_title_ = element_lists::long_name(*element);
            refresh_quality_text();
            quality_menu_.emit(pm::PropMenuBtnMsg::Set{entries_of(levels)});
            if (first) sender.output(PadFactoryOutput::NowReady{});
            sender.output(PadFactoryOutput::EncoderChanged{});
        },
        [&](P::AdvancedEncoderDialogShow) {
            // The advanced button is insensitive without a description, and this return guards the
            // same case.
            if (!encoder_description_) return;
            auto entries = entries_of(encoder_qualities::presets_for(*encoder_description_));
            // The advanced menu offers the quality levels followed by one entry holding the
            // element's defaults.
            entries.push_back({text("prop-edit-menu-default"), widget_helpers::default_property_values(**encoder_description_)});
            advanced_menu_.emit(pm::PropMenuBtnMsg::Set{std::move(entries)});
            Properties properties;
            Capability capability = Capability::any();
            // The dialog starts from the pad's properties and caps filter only when the pad's
            // encoder is the described element; otherwise it gets empty properties and Any caps.
            if (pad_.encoder && pad_.encoder->key == (*encoder_description_)->spec.key.as_str()) {
                properties = pad_.encoder->properties;
                capability = pad_.encoder->caps_filter;
            }
            attach(advanced_encoder_dialog_.widget());
            advanced_encoder_dialog_.emit(advanced_encoder_dialog::AdvancedEncoderDialogMsg::Show{
                *encoder_description_, std::move(properties), std::move(capability)});
        },
        [&](P::AdvancedEncoderDialogMsg& edited) {
            auto* changed = edited.output.get_if<advanced_encoder_dialog::AdvancedEncoderDialogOutput::EncoderChanged>();
            // The pad changes only on EncoderChanged, and only when it has an encoder.
            if (changed == nullptr || !pad_.encoder) return;
            pad_.encoder->properties = std::move(changed->properties);
            pad_.encoder->caps_filter = std::move(changed->capability);
            refresh_quality_text();
        },
        [&](P::AdvancedEncoderDialogMenuMsg& menu) {
            // Choosing from the advanced menu changes the dialog's fields, not the pad; the pad
            // follows only when the dialog reports EncoderChanged.
            if (auto* activated = menu.output.get_if<pm::PropMenuBtnOutput::Activated>()) {
                advanced_encoder_dialog_.emit(
                    advanced_encoder_dialog::AdvancedEncoderDialogMsg::Change{std::move(activated->properties)});
            }
        },
    });
}

void PadFactory::update_view(const Sender&) {
    gtk_label_set_text(widgets_.caps_label, caps_text_.c_str());
    gtk_label_set_text(widgets_.encoder_label, encoder_title_.c_str());
    gtk_label_set_text(widgets_.quality_label, quality_text_.c_str());
    // The error class marks the encoder row while no known encoder is set, the same state in which
    // Advanced is insensitive.
    if (encoder_description_) {
        gtk_widget_remove_css_class(GTK_WIDGET(widgets_.encoder_row), "error");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(widgets_.encoder_row), "error");
    }
    adw_button_content_set_label(widgets_.choose_content,
                                 text(encoder_description_ ? "btn-change" : "btn-choose").c_str());
    gtk_widget_set_sensitive(widgets_.advanced_button, encoder_description_.has_value());
    // Load responds only while its menu has entries, so an unknown encoder or one without presets
    // disables it.
    gtk_widget_set_sensitive(widgets_.load_button,
                             g_menu_model_get_n_items(G_MENU_MODEL(quality_menu_.model().menu())) > 0);
}

}  // namespace vuq_roraravu::ui::source_edit::pad_factory
