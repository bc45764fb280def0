/*
 * Builds the output group's widgets and keeps them in step with the shared record-file properties.
 * The constructor fills the root with a location entry, an expander holding the placeholder table
 * and a minutes spin button, and connects each editor to a private message. update writes those
 * messages straight into the shared map. The sink description and outside changes to the map go
 * through refresh, which rereads the map, falls back to the sink's defaults and writes the widgets
 * with their handlers held off, so a shown default is not copied into the map.
 */
#include "ui/output_element/model.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cmath>
#include <limits>

#include "localization/localization.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

namespace vuq_roraravu::ui::output_element::model {

namespace {

using Sender = vuq_ui_components::ComponentSender<OutputElement>;
using v4::property::Property;

// Upper bound of every minutes adjustment made below.
constexpr double kMaxMinutes = 4294967295.0;

// The string is returned by value, so a c_str() taken from it is only valid until the end of the
// full expression that uses it, as in the calls below.
std::string text(const char* attribute) { return localization::language_loader().get_attr("output-element", attribute); }

// The placeholders of the location pattern, as the help table lists them: pattern, example and
// description attribute; an empty pattern marks the spacer and the heading of the time patterns.
struct Placeholder {
    const char* pattern;
    const char* example;
    const char* description;
};
// Table rows follow this order; the entry with no description is the spacer and the one with a
// description but no pattern is the heading, and empty examples give empty cells.
constexpr Placeholder kPlaceholders[] = {
    {"{HOME}", "/home/user", "pattern-home-desc"},
    {"{VIDEO}", "/home/user/Videos", "pattern-video-desc"},
    {"{HOSTNAME}", "", "pattern-host-name-desc"},
    {"{USERNAME}", "", "pattern-user-name-desc"},
    {nullptr, nullptr, nullptr},  // spacer
    {nullptr, nullptr, "creation-time-pattern"},
    {"{Y}", "2001", "pattern-Y-desc"},
    {"{C}", "20", "pattern-C-desc"},
    {"{-C}", "20", "pattern--C-desc"},
    {"{y}", "01", "pattern-y-desc"},
    {"{-y}", "1", "pattern--y-desc"},
    {"{m}", "07", "pattern-m-desc"},
    {"{-m}", "7", "pattern--m-desc"},
    {"{b}", "Jul", "pattern-b-desc"},
    {"{B}", "July", "pattern-B-desc"},
    {"{d}", "08", "pattern-d-desc"},
    {"{-d}", "8", "pattern--d-desc"},
    {"{a}", "Sun", "pattern-a-desc"},
    {"{A}", "Sunday", "pattern-A-desc"},
    {"{w}", "0", "pattern-w-desc"},
    {"{u}", "7", "pattern-u-desc"},
    {"{U}", "28", "pattern-U-desc"},
    {"{-U}", "28", "pattern--U-desc"},
    {"{W}", "27", "pattern-W-desc"},
    {"{-W}", "27", "pattern--W-desc"},
    {"{j}", "189", "pattern-j-desc"},
    {"{-j}", "189", "pattern--j-desc"},
    {"{H}", "00", "pattern-H-desc"},
    {"{-H}", "0", "pattern--H-desc"},
    {"{I}", "12", "pattern-I-desc"},
    {"{-I}", "12", "pattern--I-desc"},
    {"{P}", "am", "pattern-P-desc"},
    {"{p}", "AM", "pattern-p-desc"},
    {"{M}", "34", "pattern-M-desc"},
    {"{-M}", "34", "pattern--M-desc"},
    {"{S}", "59", "pattern-S-desc"},
    {"{-S}", "59", "pattern--S-desc"},
    {"{f}", "26490000", "pattern-f-desc"},
    {"{3f}", "026", "pattern-3f-desc"},
    {"{6f}", "026490", "pattern-6f-desc"},
    {"{9f}", "026490000", "pattern-9f-desc"},
    {"{z}", "+0930", "pattern-z-desc"},
    {"{s}", "994518299", "pattern-s-desc"},
};

// With markup set, the content is parsed as Pango markup, so a literal '<' or '&' would have to be
// escaped; plain strings here pass false.
GtkWidget* cell(const char* content, const char* css_class, bool markup) {
    GtkWidget* label = gtk_label_new(nullptr);
    if (markup) {
        gtk_label_set_markup(GTK_LABEL(label), content);
    } else {
        gtk_label_set_text(GTK_LABEL(label), content);
    }
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_add_css_class(label, css_class);
    return label;
}

// Localized descriptions are shown as markup and may wrap at word boundaries, so long texts can
// break over several lines.
GtkWidget* description_cell(const char* attribute) {
    GtkWidget* label = cell(text(attribute).c_str(), "caption", true);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD);
    return label;
}

// Row 1 holds the headings in columns 1 to 3; row is raised before each placeholder, so the first
// entry lands on row 2.
GtkGrid* pattern_table() {
    auto* grid = GTK_GRID(gtk_grid_new());
    gtk_widget_set_margin_start(GTK_WIDGET(grid), 8);
    gtk_grid_set_column_spacing(grid, 8);
    gtk_grid_set_row_spacing(grid, 0);
    int row = 1;
    const char* headings[] = {"Pattern", "Example", "Description"};
    for (int column = 1; column <= 3; ++column) {
        gtk_grid_attach(grid, cell(headings[column - 1], "caption-heading", false), column, row, 1, 1);
    }
    for (const auto& placeholder : kPlaceholders) {
        ++row;
        // Tested before the pattern: the spacer has neither, and only needs an empty label to take
        // up its row, while the heading spans all three columns.
        if (placeholder.description == nullptr) {
            gtk_grid_attach(grid, gtk_label_new(""), 1, row, 1, 1);
        } else if (placeholder.pattern == nullptr) {
            gtk_grid_attach(grid, description_cell(placeholder.description), 1, row, 3, 1);
        } else {
            GtkWidget* pattern = cell(placeholder.pattern, "monospace", false);
            // Selectable so the placeholder can be copied into the location.
            gtk_label_set_selectable(GTK_LABEL(pattern), TRUE);
            gtk_grid_attach(grid, pattern, 1, row, 1, 1);
            gtk_grid_attach(grid, cell(placeholder.example, "caption", false), 2, row, 1, 1);
            gtk_grid_attach(grid, description_cell(placeholder.description), 3, row, 1, 1);
        }
    }
    return grid;
}

// data is the heap copy of the input sender made at connect time; the value is cut to whole
// minutes before sending, e.g. 2.7 becomes 2.
void on_spin_value_changed(GtkSpinButton* spin, gpointer data) {
    const auto& to = *static_cast<vuq_ui_components::Sender<OutputElementMsg>*>(data);
    to.send(OutputElementMsg::PrivateMessage{
        OutputElementPrivateMsg::MaxSizeTimeChanged{minutes_from_spin_value(gtk_spin_button_get_value(spin))}});
}

// Range 0 to kMaxMinutes, step 1, page 60, page size 0.
GtkAdjustment* minutes_adjustment(std::uint64_t minutes) {
    return gtk_adjustment_new(static_cast<double>(minutes), 0, kMaxMinutes, 1, 60, 0);
}

// The map's text when it holds one.
std::optional<std::string> text_of(const Property* value) {
    if (value == nullptr) return std::nullopt;
    // The conversion yields an optional text whose inner value is returned as it is, so a property
    // that converts but carries no text gives none as well.
    if (auto text = v4::property::try_into<std::optional<std::string>>(*value)) return *text;
    return std::nullopt;
}

// The sink's default of that property, as a value of this kind; none without one.
template <class T>
std::optional<T> sink_default(const std::optional<ElementDescription>& sink, std::string_view key) {
    // The first description with a matching key decides; if its default does not convert to T the
    // result is none and the search stops there.
    if (!sink) return std::nullopt;
    for (const auto& property : (*sink)->property_descriptions) {
        if (property.spec.key.as_str() == key) return v4::property::try_into<T>(property.spec.type_.default_value());
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t minutes_from_spin_value(double value) {
    // NaN and values at or below zero give 0, e.g. -3.5 gives 0.
    if (std::isnan(value) || value <= 0) return 0;
    // 2^64 as a double; anything at or above it is beyond the range.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // Truncates toward zero, e.g. 12.9 gives 12.
    return static_cast<std::uint64_t>(value);
}

// The root is created empty; the constructor adds every row to it.
AdwPreferencesGroup* OutputElement::init_root() { return ADW_PREFERENCES_GROUP(adw_preferences_group_new()); }

OutputElement::OutputElement(std::shared_ptr<Properties> record_file_properties, AdwPreferencesGroup* root,
                             const Sender& sender)
    : record_file_properties_(std::move(record_file_properties)) {
    adw_preferences_group_set_title(root, text("title").c_str());

    widgets_.location = ADW_ENTRY_ROW(adw_entry_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widgets_.location), text("location-label").c_str());
    // Only the map is read here; sink defaults appear once SetSinkDescription arrives and calls
    // refresh.
    gtk_editable_set_text(GTK_EDITABLE(widgets_.location),
                          text_of(record_file_properties_->find("location")).value_or("").c_str());
    // The handler id is kept so refresh can pass it when it rewrites the text.
    widgets_.location_handler = widget_helpers::forward_location_changed(widgets_.location, sender.input_sender());
    adw_preferences_group_add(root, GTK_WIDGET(widgets_.location));

    GtkWidget* patterns = adw_expander_row_new();
    adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(patterns), text("location-pattern-label").c_str());
    widgets_.patterns = pattern_table();
    adw_expander_row_add_row(ADW_EXPANDER_ROW(patterns), GTK_WIDGET(widgets_.patterns));
    adw_preferences_group_add(root, patterns);

    GtkWidget* max_time = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(max_time), text("max-time-label").c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(max_time), text("max-time-desc").c_str());
    // Together with the activatable widget set below, activating the row activates the spin
    // button.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(max_time), TRUE);
    const Property* minutes = record_file_properties_->find("max-size-time");
    // The map's value is used only when it converts to std::uint64_t, otherwise 0; climb rate 1
    // and 0 digits keep the display to whole minutes.
    auto* spin = GTK_SPIN_BUTTON(gtk_spin_button_new(
        minutes_adjustment(minutes ? v4::property::try_into<std::uint64_t>(*minutes).value_or(0) : 0), 1, 0));
    gtk_widget_set_halign(GTK_WIDGET(spin), GTK_ALIGN_END);
    gtk_widget_set_valign(GTK_WIDGET(spin), GTK_ALIGN_CENTER);
    widgets_.max_size_time = spin;
    // Each connection gets its own heap copy of the input sender; the destroy notify deletes it
    // when the handler is disconnected or the spin button is finalized.
    widgets_.max_size_time_handler = g_signal_connect_data(
        spin, "value-changed", G_CALLBACK(on_spin_value_changed),
        new vuq_ui_components::Sender<OutputElementMsg>(sender.input_sender()),
        [](gpointer data, GClosure*) { delete static_cast<vuq_ui_components::Sender<OutputElementMsg>*>(data); },
        GConnectFlags{});
    adw_action_row_add_suffix(ADW_ACTION_ROW(max_time), GTK_WIDGET(spin));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(max_time), GTK_WIDGET(spin));
    adw_preferences_group_add(root, max_time);
}

void OutputElement::refresh() {
    std::string location;
    // Order of choice: the map's own text, then the sink's default when it holds text, then empty.
    // E.g. no "location" in the map and a default "a.mkv": the entry shows "a.mkv" and the map
    // stays without the key.
    if (auto own = text_of(record_file_properties_->find("location"))) {
        location = std::move(*own);
    } else if (auto fallback = sink_default<std::optional<std::string>>(sink_description_, "location");
               fallback && *fallback) {
        location = std::move(**fallback);
    }
    widget_helpers::set_text_unnoticed(GTK_EDITABLE(widgets_.location), widgets_.location_handler, location);

    std::optional<std::uint64_t> minutes;
    if (const Property* value = record_file_properties_->find("max-size-time")) {
        minutes = v4::property::try_into<std::uint64_t>(*value);
    }
    // A missing "max-size-time", or one that does not convert, falls back to the sink default, and
    // without one to 0.
    if (!minutes) minutes = sink_default<std::uint64_t>(sink_description_, "max-size-time");
    // Swapping the adjustment changes the value; unblocked, value-changed would send
    // MaxSizeTimeChanged and write the shown default into the map.
    g_signal_handler_block(widgets_.max_size_time, widgets_.max_size_time_handler);
    gtk_spin_button_set_adjustment(widgets_.max_size_time, minutes_adjustment(minutes.value_or(0)));
    g_signal_handler_unblock(widgets_.max_size_time, widgets_.max_size_time_handler);
}

// Outside messages only reread and rewrite the widgets; private messages only write into the map,
// since the widget already shows the edited value.
void OutputElement::update(OutputElementMsg msg, const Sender&) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](OutputElementMsg::SetSinkDescription set) {
            sink_description_ = std::move(set.description);
            refresh();
        },
        [&](OutputElementMsg::RecordFilePropertiesChanged) { refresh(); },
        [&](OutputElementMsg::PrivateMessage message) {
            std::move(message.msg).visit(vuq_ui_components::Overloaded{
                [&](OutputElementPrivateMsg::LocationChanged changed) {
                    // Replaces any earlier value; an emptied entry is stored as an empty string,
                    // not removed.
                    record_file_properties_->insert("location", Property::string(std::move(changed.location)));
                },
                [&](OutputElementPrivateMsg::MaxSizeTimeChanged changed) {
                    // 0 is stored as well, which the header gives as no limit.
                    record_file_properties_->insert("max-size-time", Property::u64(changed.minutes));
                },
            });
        },
    });
}

}  // namespace vuq_roraravu::ui::output_element::model
