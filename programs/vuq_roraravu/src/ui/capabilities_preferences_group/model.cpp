/*
 * Builds and reads the rows of a caps-filter editor inside one preferences group. CreateModel
 * first tears down the old rows, then builds new ones from the spec kind: Empty shows no rows and
 * hides the advanced button, Any shows a free-text entry, and Some builds, for each allowed
 * structure, a header plus indented field rows, along with simple rows shared across structures.
 * set_advanced switches which set is in the group, and capability() uses that placement to decide
 * which rows it reads.
 */
#include "ui/capabilities_preferences_group/model.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "localization/localization.hpp"
#include "ui/simple_caps/simple_caps_field.hpp"
#include "ui/simple_caps/simple_caps_row.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"
#include "vuq_base/unicode.hpp"

namespace vuq_roraravu::ui::capabilities_preferences_group::model {

namespace {

namespace cs = v4::capability_spec;
using v4::capability::Capability;
using v4::capability::CapabilityStruct;
using v4::property::Properties;
using simple_caps::SimpleCapsField;

constexpr const char* kTexts = "capabilities-dialog";
// Start margin, in pixels, for field rows under a structure header.
constexpr int kFieldIndent = 16;

// A row has a parent only while it is added, so this doubles as a check of which mode is shown.
bool in_a_group(GtkWidget* row) { return gtk_widget_get_parent(row) != nullptr; }

// Skipping rows that are not added lets callers remove in either mode without tracking which rows
// are shown.
void remove_from(AdwPreferencesGroup* group, GtkWidget* row) {
    if (in_a_group(row)) adw_preferences_group_remove(group, row);
}

// A header that is not added means its field rows are not added either.
void remove_struct_rows(AdwPreferencesGroup* group, const StructWidget& structure) {
    if (!in_a_group(structure.row.get())) return;
    for (const auto& field : structure.rows) remove_from(group, field->row_widget());
    remove_from(group, structure.row.get());
}

// The score of a configured structure for an allowed one: the number of fields the template fixes
// that the structure holds with the same value; none when it holds one with another value or its
// key differs.
std::optional<std::size_t> match_score(const cs::SpecData& allowed, const CapabilityStruct& configured) {
    // A configured structure whose media type or feature differs from the template's can never
    // match.
    if (configured.key.media_type.as_str() != allowed.key.media_type.as_str() ||
        configured.key.feature.as_str() != allowed.key.feature.as_str()) {
        return std::nullopt;
    }
    std::size_t score = 0;
    for (const auto& field : allowed.properties) {
        const auto fixed = field.type_.property();
        if (!fixed) continue;
        const auto* value = configured.properties.find(field.key);
        if (value == nullptr) continue;
        // For example, if the template fixes two fields and the structure holds one of them with
        // the same value while lacking the other, the score is 1. Holding one with a different
        // value gives none.
        if (!(*value == *fixed)) return std::nullopt;
        ++score;
    }
    return score;
}

}  // namespace

// For example, scores of 1, none and 1 give index 2. A structure whose key matches but shares no
// fixed field still matches, with score 0.
std::optional<std::size_t> current_structure(const cs::SpecData& allowed, const std::vector<CapabilityStruct>& configured) {
    std::optional<std::size_t> best;
    std::size_t best_score = 0;
    for (std::size_t i = 0; i < configured.size(); ++i) {
        const auto score = match_score(allowed, configured[i]);
        // `>=`: on a tie the later structure wins.
        if (score && (!best || *score >= best_score)) {
            best = i;
            best_score = *score;
        }
    }
    return best;
}

AdwPreferencesGroup* CapabilitiesPreferencesGroup::init_root() {
    return ADW_PREFERENCES_GROUP(adw_preferences_group_new());
}

CapabilitiesPreferencesGroup::CapabilitiesPreferencesGroup(
    Init, AdwPreferencesGroup* root, const vuq_ui_components::ComponentSender<CapabilitiesPreferencesGroup>& sender)
    : state_{CapabilitiesGroupState::Unset{}}, group_(root) {
    advanced_btn_ = GTK_CHECK_BUTTON(gtk_check_button_new_with_label(
        localization::language_loader().get_attr(kTexts, "advanced-btn").c_str()));
    // The handle is kept so set_advanced_btn can change the button without triggering a toggle
    // message.
    advanced_toggled_handle_ = widget_helpers::forward_advanced_toggled(advanced_btn_, sender.input_sender());
    adw_preferences_group_set_header_suffix(root, GTK_WIDGET(advanced_btn_));
}

void CapabilitiesPreferencesGroup::update(CapabilitiesPreferencesGroupMsg msg,
                                          const vuq_ui_components::ComponentSender<CapabilitiesPreferencesGroup>& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](CapabilitiesPreferencesGroupMsg::CreateModel create) {
            // Removes the previous spec's rows before anything new is added.
            tear_down();
            std::visit(vuq_ui_components::Overloaded{
                           [&](const cs::Spec::Some& some) { build_structures(some.structures, create.capability); },
                           [&](const cs::Spec::Empty&) {
                               state_.value = CapabilitiesGroupState::Empty{};
                               gtk_widget_set_visible(GTK_WIDGET(advanced_btn_), FALSE);
                           },
                           [&](const cs::Spec::Any&) {
                               // An Any spec is edited as free text in a single entry row.
                               GtkWidget* entry = adw_entry_row_new();
                               adw_preferences_row_set_title(
                                   ADW_PREFERENCES_ROW(entry),
                                   localization::language_loader().get_attr(kTexts, "caps-filter-string").c_str());
                               // Any other kind of configured filter has no text to show here.
                               if (const auto* text = std::get_if<std::string>(&create.capability.value)) {
                                   gtk_editable_set_text(GTK_EDITABLE(entry), text->c_str());
                               }
                               CapabilitiesGroupState::FilterString filter{widget_helpers::OwnedWidget(entry), group_};
                               adw_preferences_group_add(group_, entry);
                               state_.value = std::move(filter);
                               gtk_widget_set_visible(GTK_WIDGET(advanced_btn_), FALSE);
                           },
                       },
                       create.spec.value);
            // Sent after every CreateModel, whatever the spec kind; the dialogs show their window
            // on it.
            sender.output(CapabilitiesPreferencesGroupOutput::CapabilitiesChanged{});
        },
        [&](CapabilitiesPreferencesGroupMsg::PrivateMessage msg) {
            std::move(msg.msg).visit(vuq_ui_components::Overloaded{
                [&](CapabilitiesPreferencesGroupPrivateMsg::AdvacedToggled toggled) { set_advanced(toggled.active); },
            });
        },
    });
}

void CapabilitiesPreferencesGroup::tear_down() {
    if (auto* filter = std::get_if<CapabilitiesGroupState::FilterString>(&state_.value)) {
        remove_from(filter->group, filter->entry.get());
    } else if (auto* structures = std::get_if<CapabilitiesGroupState::Structures>(&state_.value)) {
        for (const auto& structure : structures->structs) remove_struct_rows(structures->group, structure);
        for (const auto& row : structures->simple_rows) remove_from(structures->group, row->row_widget());
    }
    // Unset makes capability() return any until the next build.
    state_.value = CapabilitiesGroupState::Unset{};
}

void CapabilitiesPreferencesGroup::build_structures(const std::vector<cs::SpecData>& allowed,
                                                    const Capability& capability) {
    // A list of structures fills the advanced rows, while a bare Properties value fills the simple
    // rows. A capability holding neither leaves every row unchecked.
    const auto* configured = std::get_if<std::vector<CapabilityStruct>>(&capability.value);
    const auto* any_media_type = std::get_if<Properties>(&capability.value);
    const std::optional<Properties> simple_values =
        any_media_type != nullptr ? std::optional<Properties>(*any_media_type) : std::nullopt;
    const auto& texts = localization::language_loader();

    CapabilitiesGroupState::Structures state{{}, {}, group_};
    for (const auto& spec : allowed) {
        std::optional<std::size_t> current;
        if (configured != nullptr) current = current_structure(spec, *configured);

        for (const auto& field : spec.properties) {
            // Only fields with a recognized name get a simple row.
            const auto kind = SimpleCapsField::from_name(field.key);
            if (kind == SimpleCapsField::Other) continue;
            // Two structures with the same field description share one simple row.
            const bool known = std::ranges::any_of(state.simple_rows, [&](const auto& row) {
                return row->field_spec().key == field.key && row->field_spec().type_ == field.type_;
            });
            if (known) continue;
            // The simple row gets its own field widget, separate from the one the structure builds
            // below. simple_caps_row may produce no row.
            if (auto row = simple_caps::simple_caps_row(kind, build_caps_field_widget(field), simple_values)) {
                state.simple_rows.push_back(std::move(*row));
            }
        }

        GtkWidget* header = adw_action_row_new();
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(header), FALSE);
        const std::string title = spec.key.media_type.as_str() + " - " + spec.key.feature.as_str();
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(header), title.c_str());
        auto* chk_btn = GTK_CHECK_BUTTON(gtk_check_button_new());
        // The header starts checked only when some configured structure matched this template.
        gtk_check_button_set_active(chk_btn, current.has_value());
        gtk_widget_set_tooltip_text(GTK_WIDGET(chk_btn), texts.get_attr(kTexts, "enable-disable-filter-tooltip").c_str());
        adw_action_row_add_prefix(ADW_ACTION_ROW(header), GTK_WIDGET(chk_btn));
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(header), TRUE);
        adw_action_row_set_activatable_widget(ADW_ACTION_ROW(header), GTK_WIDGET(chk_btn));

        StructWidget structure{spec, {}, widget_helpers::OwnedWidget(header), chk_btn, group_};
        for (const auto& field : spec.properties) {
            auto row = build_caps_field_widget(field);
            gtk_widget_set_margin_start(row->row_widget(), kFieldIndent);
            // Only the fields the matched structure holds are switched on and filled; the rest
            // stay off.
            if (current) {
                if (const auto* value = (*configured)[*current].properties.find(field.key)) {
                    row->set_filter_active(true);
                    row->set_value(*value);
                }
            }
            structure.rows.push_back(std::move(row));
        }
        state.structs.push_back(std::move(structure));
    }

    const bool has_simple_rows = !state.simple_rows.empty();
    state_.value = std::move(state);
    gtk_widget_set_visible(GTK_WIDGET(advanced_btn_), TRUE);
    // Without simple rows there is only the advanced mode.
    const bool advanced = !has_simple_rows || any_media_type == nullptr;
    // Without simple rows the button cannot be toggled, which keeps the group in advanced mode.
    gtk_widget_set_sensitive(GTK_WIDGET(advanced_btn_), has_simple_rows);
    // The button is set without a toggle message, then the matching rows are placed directly.
    set_advanced_btn(advanced);
    set_advanced(advanced);
}

void CapabilitiesPreferencesGroup::set_advanced_btn(bool active) {
    g_signal_handler_block(advanced_btn_, advanced_toggled_handle_);
    gtk_check_button_set_active(advanced_btn_, active);
    g_signal_handler_unblock(advanced_btn_, advanced_toggled_handle_);
}

void CapabilitiesPreferencesGroup::set_advanced(bool advanced) {
    auto* structures = std::get_if<CapabilitiesGroupState::Structures>(&state_.value);
    // Empty and Any specs have no structures, so there is nothing to switch.
    if (structures == nullptr) return;
    if (advanced) {
        for (const auto& row : structures->simple_rows) remove_from(structures->group, row->row_widget());
        for (const auto& structure : structures->structs) {
            // Structures already added are skipped, so calling this twice does not add rows twice.
            if (in_a_group(structure.row.get())) continue;
            adw_preferences_group_add(structures->group, structure.row.get());
            for (const auto& field : structure.rows) adw_preferences_group_add(structures->group, field->row_widget());
        }
    } else {
        for (const auto& structure : structures->structs) remove_struct_rows(structures->group, structure);
        for (const auto& row : structures->simple_rows) {
            if (!in_a_group(row->row_widget())) adw_preferences_group_add(structures->group, row->row_widget());
        }
    }
}

Capability CapabilitiesPreferencesGroup::capability() const {
    if (const auto* filter = std::get_if<CapabilitiesGroupState::FilterString>(&state_.value)) {
        // Surrounding whitespace is trimmed, so text that is blank or all spaces gives any.
        const std::string_view text = vuq_base::unicode::trim(gtk_editable_get_text(GTK_EDITABLE(filter->entry.get())));
        return text.empty() ? Capability::any() : Capability::string(std::string(text));
    }
    const auto* structures = std::get_if<CapabilitiesGroupState::Structures>(&state_.value);
    // Unset, Empty, or a Some spec with no structures gives any.
    if (structures == nullptr || structures->structs.empty()) return Capability::any();

    auto values_of = [](const auto& rows) {
        Properties values;
        for (const auto& row : rows) {
            if (auto value = row->field_value()) values.insert(row->field_spec().key, std::move(*value));
        }
        return values;
    };
    // Whether the first header is added decides the mode being read: advanced when it is, simple
    // otherwise.
    if (in_a_group(structures->structs.front().row.get())) {
        std::vector<CapabilityStruct> included;
        for (const auto& structure : structures->structs) {
            Properties values = values_of(structure.rows);
            // A structure is included if any of its fields gives a value or its header is checked.
            // A checked header with no values gives a structure with empty properties.
            if (values.empty() && !gtk_check_button_get_active(structure.chk_btn)) continue;
            included.push_back(CapabilityStruct{structure.spec.key, std::move(values)});
        }
        return included.empty() ? Capability::any() : Capability::structs(std::move(included));
    }
    Properties values = values_of(structures->simple_rows);
    // In simple mode, the values from the simple rows form one filter that is not bound to a media
    // type or feature; no values gives any.
    return values.empty() ? Capability::any() : Capability::any_media_type_and_feature(std::move(values));
}

}  // namespace vuq_roraravu::ui::capabilities_preferences_group::model
