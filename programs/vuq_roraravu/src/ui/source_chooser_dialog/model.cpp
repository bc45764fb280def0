/*
 * Shows a window with two pages, devices and sources, each split into three groups of rows, and
 * answers with a default source for whichever row the user activates. Rows live in element_rows_
 * and device_rows_ and are updated by difference: rows that no longer match are removed, new ones
 * are appended, and unchanged ones stay as they are. Show starts polling. query_devices emits
 * DEVICE_QUERY_TRIGGER and arms a one-shot timeout. When the timeout fires it posts
 * RepeatQueryDevices, which queries again only while the window is visible. Hide stops polling,
 * empties the device list and returns to the Devices page. The dialog and each pending Poll share
 * timer_, so either side can see and clear the pending source id.
 */
#include "ui/source_chooser_dialog/model.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "localization/localization.hpp"
#include "ui/element_lists/element_lists.hpp"
#include "ui/shared_state.hpp"
#include "ui/widget_helpers/chooser_window.hpp"

namespace vuq_roraravu::ui::source_chooser_dialog::model {

namespace {

using Sender = vuq_ui_components::ComponentSender<SourceChooserDialog>;
using PrivateMsg = SourceChooserDialogPrivateMsg;

// Delay of the one-shot timeout. Each firing leads to at most one further query, so queries repeat
// roughly every second while the window is shown.
constexpr guint kPollIntervalMs = 1000;

std::string text(const char* attribute) {
    return localization::language_loader().get_attr("source-chooser-dialog", attribute);
}

// Wraps an internal message in the public input type so it can travel through sender.input and
// reach update.
SourceChooserDialogMsg private_msg(PrivateMsg msg) { return SourceChooserDialogMsg::PrivateMessage{std::move(msg)}; }

// What a row offers.
struct Choice {
    Sender sender;
    GtkWindow* window;
    // An element row answers the element's default source with no device; a device row answers one
    // built from the device's spec, together with the device.
    std::variant<ElementDescription, DeviceDescription> offer;
};

// The Choice belongs to the signal connection made in offer_row, so it lives as long as that
// handler does. Output goes out first, then Hide is queued.
void on_activated(AdwActionRow*, gpointer data) {
    const auto& choice = *static_cast<Choice*>(data);
    // Returns without any output when widget_helpers::take_choice returns false.
    if (!widget_helpers::take_choice(choice.window)) return;
    if (const auto* element = std::get_if<ElementDescription>(&choice.offer)) {
        choice.sender.output(SourceChooserDialogOutput::Ok{default_source_for(*element), std::nullopt});
    } else {
        const auto& device = std::get<DeviceDescription>(choice.offer);
        Source source = default_source_for(ElementDescription(device.spec()));
        // Replaces the whole property map of the default source with the device's
        // element_properties.
        source.properties = device.spec().element_properties;
        choice.sender.output(SourceChooserDialogOutput::Ok{std::move(source), device});
    }
    choice.sender.input(private_msg(PrivateMsg::Hide{}));
}

GtkWidget* offer_row(const std::string& title, const std::string& subtitle, Choice choice) {
    GtkWidget* row = widget_helpers::choice_row(title, subtitle);
    // The Choice is moved to the heap, and the destroy notify deletes it when the handler is
    // disconnected or the row is finalized.
    g_signal_connect_data(
        row, "activated", G_CALLBACK(on_activated), new Choice(std::move(choice)),
        [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags{});
    return row;
}

// Each group is shown exactly while it holds a row.
template <class Groups, class Rows>
void show_used_groups(const Groups& groups, const Rows& rows) {
    for (AdwPreferencesGroup* group : groups) {
        // Rows only need a group member. The cost is groups times rows, with three groups per
        // page.
        const bool used = std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.group == group; });
        gtk_widget_set_visible(GTK_WIDGET(group), used);
    }
}

struct Poll {
    // Shares ownership of the dialog's timer_, so the callback can mark the timeout as gone even
    // though the Poll is a separate object.
    std::shared_ptr<std::optional<unsigned>> timer;
    vuq_ui_components::Sender<SourceChooserDialogMsg> to;
};

gboolean on_poll(gpointer data) {
    auto& poll = *static_cast<Poll*>(data);
    // Cleared before sending, so the query_devices that RepeatQueryDevices leads to finds no
    // pending timer and arms the next one.
    poll.timer->reset();
    poll.to.send(private_msg(PrivateMsg::RepeatQueryDevices{}));
    // One-shot: GLib drops the source and its destroy notify frees the Poll. Repetition comes only
    // from RepeatQueryDevices.
    return G_SOURCE_REMOVE;
}

}  // namespace

AdwPreferencesWindow* SourceChooserDialog::init_root() { return ADW_PREFERENCES_WINDOW(adw_preferences_window_new()); }

SourceChooserDialog::SourceChooserDialog(Init, AdwPreferencesWindow* root, const Sender& sender) : window_(root) {
    // Closing or escaping sends Cancel to the owner, then queues Hide so the window resets like
    // any other hiding.
    widget_helpers::setup_chooser_window(GTK_WINDOW(root), [sender] {
        sender.output(SourceChooserDialogOutput::Cancel{});
        sender.input(private_msg(PrivateMsg::Hide{}));
    });

    // Builds one page and writes its three groups into `groups` in title order (video, audio,
    // other). fill_* later indexes this array with media_group.
    auto page = [&](const char* title, const char* icon, const char* const (&group_titles)[3],
                    AdwPreferencesGroup* (&groups)[3]) {
        auto* made = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
        adw_preferences_page_set_title(made, text(title).c_str());
        adw_preferences_page_set_icon_name(made, icon);
        for (int i = 0; i < 3; ++i) {
            groups[i] = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
            adw_preferences_group_set_title(groups[i], text(group_titles[i]).c_str());
            adw_preferences_page_add(made, groups[i]);
        }
        adw_preferences_window_add(root, made);
        return made;
    };
    const char* const device_titles[3] = {"devices-group-video", "devices-group-audio", "devices-group-other"};
    const char* const source_titles[3] = {"sources-group-video", "sources-group-audio", "sources-group-other"};
    widgets_.devices_page = page("page-devices-title", "external-devices", device_titles, widgets_.device_groups);
    widgets_.sources_page = page("page-sources-title", "resources", source_titles, widgets_.source_groups);

    GtkWidget* searching_row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(searching_row), text("devices-searching").c_str());
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_set_spinning(GTK_SPINNER(spinner), TRUE);
    adw_action_row_add_prefix(ADW_ACTION_ROW(searching_row), spinner);
    // The searching group is owned here but belongs to no page yet. Whether it has a parent is
    // exactly what searching() reports.
    widgets_.searching_group = widget_helpers::OwnedWidget(adw_preferences_group_new());
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(widgets_.searching_group.get()), searching_row);

    ELEMENT_DESCRIPTIONS.subscribe(sender.input_sender(), [](const ElementDescriptions&) {
        return private_msg(PrivateMsg::ElementDescriptionsChanged{});
    });
    fill_sources(sender);
    DEVICE_DESCRIPTIONS.subscribe(sender.input_sender(),
                                  [](const DeviceDescriptions&) { return private_msg(PrivateMsg::DevicesChanged{}); });
    // Starts with no devices, so the Devices page shows the searching group until a DevicesChanged
    // arrives while visible.
    fill_devices({}, sender);
}

// Removes any pending timeout so no RepeatQueryDevices is sent after the dialog is gone.
SourceChooserDialog::~SourceChooserDialog() { stop_polling(); }

bool SourceChooserDialog::searching() const {
    return gtk_widget_get_parent(widgets_.searching_group.get()) != nullptr;
}

void SourceChooserDialog::stop_polling() {
    // Removes the stored GLib source only if one is pending, then clears it so polling() reports
    // false.
    if (*timer_) g_source_remove(**timer_);
    timer_->reset();
}

void SourceChooserDialog::fill_sources(const Sender& sender) {
    std::vector<ElementDescription> listed;
    {
        // The read result lives only inside this block, so nothing below runs while it is held.
        auto available = ELEMENT_DESCRIPTIONS.read();
        for (const auto& element : *available) {
            if (element->spec.media_type.contains(MediaType::SOURCE)) listed.push_back(element);
        }
    }
    listed = element_lists::sorted_by_rank(std::move(listed));
    // Rows are matched by element key alone, so a changed description under the same key keeps its
    // old row.
    auto same = [](const ElementDescription& a, const ElementDescription& b) {
        return a->spec.key.as_str() == b->spec.key.as_str();
    };
    std::erase_if(element_rows_, [&](const ElementRow& row) {
        const bool stays =
            std::any_of(listed.begin(), listed.end(), [&](const ElementDescription& e) { return same(e, row.element); });
        // Detaches the widget from its group before erase_if drops the row entry.
        if (!stays) adw_preferences_group_remove(row.group, row.row.get());
        return !stays;
    });
    for (const auto& element : listed) {
        if (std::any_of(element_rows_.begin(), element_rows_.end(),
                        [&](const ElementRow& row) { return same(row.element, element); })) {
            continue;
        }
        const std::string title = localization::language_loader().get_attr(
            "source-chooser-dialog", "source-name-long",
            {{"long_name", element_lists::long_name(element)}, {"short_name", element_lists::short_name(element)}});
        widget_helpers::OwnedWidget row(
            offer_row(title, element_lists::description(element), Choice{sender, GTK_WINDOW(window_), element}));
        // media_group's value is cast to an index 0–2 into the three source groups.
        AdwPreferencesGroup* group =
            widgets_.source_groups[static_cast<int>(element_lists::media_group(element->spec.media_type))];
        adw_preferences_group_add(group, row.get());
        element_rows_.push_back(ElementRow{std::move(row), group, element});
    }
    show_used_groups(widgets_.source_groups, element_rows_);
}

void SourceChooserDialog::fill_devices(const std::vector<DeviceDescription>& devices, const Sender& sender) {
    // Rows are dropped when no device has an equal spec but added only when no row has the same
    // name. A device whose spec changed under the same name is therefore removed here, then
    // re-added below because no row of that name remains.
    std::erase_if(device_rows_, [&](const DeviceRow& row) {
        const bool stays = std::any_of(devices.begin(), devices.end(),
                                       [&](const DeviceDescription& d) { return d.spec() == row.device.spec(); });
        if (!stays) adw_preferences_group_remove(row.group, row.row.get());
        return !stays;
    });
    for (const auto& device : devices) {
        if (std::any_of(device_rows_.begin(), device_rows_.end(),
                        [&](const DeviceRow& row) { return row.device.spec().name == device.spec().name; })) {
            continue;
        }
        widget_helpers::OwnedWidget row(
            offer_row(device.spec().longname, device.spec().name, Choice{sender, GTK_WINDOW(window_), device}));
        const ElementDescription element(device.spec());
        AdwPreferencesGroup* group =
            widgets_.device_groups[static_cast<int>(element_lists::media_group(element->spec.media_type))];
        adw_preferences_group_add(group, row.get());
        device_rows_.push_back(DeviceRow{std::move(row), group, device});
    }
    auto* searching_group = ADW_PREFERENCES_GROUP(widgets_.searching_group.get());
    // With no rows, the searching group is attached and all three device groups are hidden;
    // otherwise it is detached and only groups holding rows are shown.
    if (device_rows_.empty()) {
        if (!searching()) adw_preferences_page_add(widgets_.devices_page, searching_group);
        for (AdwPreferencesGroup* group : widgets_.device_groups) gtk_widget_set_visible(GTK_WIDGET(group), FALSE);
    } else {
        if (searching()) adw_preferences_page_remove(widgets_.devices_page, searching_group);
        show_used_groups(widgets_.device_groups, device_rows_);
    }
}

void SourceChooserDialog::query_devices(const Sender& sender) {
    // The trigger is emitted on every call, but at most one timeout is ever pending.
    DEVICE_QUERY_TRIGGER.emit();
    if (*timer_) return;  // the next poll is scheduled already
    *timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPollIntervalMs, on_poll, new Poll{timer_, sender.input_sender()},
        [](gpointer data) { delete static_cast<Poll*>(data); });
}

void SourceChooserDialog::update(SourceChooserDialogMsg msg, const Sender& sender) {
    // Visibility is read once, before dispatch. RepeatQueryDevices and DevicesChanged do nothing
    // while the window is hidden, which ends the polling cycle and keeps the list emptied by Hide.
    const bool visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](SourceChooserDialogMsg::Show) {
            query_devices(sender);
            gtk_window_present(GTK_WINDOW(window_));
        },
        [&](SourceChooserDialogMsg::PrivateMessage message) {
            message.msg.visit(vuq_ui_components::Overloaded{
                [&](PrivateMsg::RepeatQueryDevices) {
                    if (visible) query_devices(sender);
                },
                [&](PrivateMsg::Hide) {
                    stop_polling();
                    gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
                    // Empties the device rows, so the next Show starts at "searching" until
                    // devices are reported again.
                    fill_devices({}, sender);
                    adw_preferences_window_set_visible_page(window_, widgets_.devices_page);
                },
                [&](PrivateMsg::DevicesChanged) {
                    if (!visible) return;
                    // Copies the list; the temporary read result ends with this statement, before
                    // any widget work.
                    const DeviceDescriptions devices = *DEVICE_DESCRIPTIONS.read();
                    fill_devices(devices, sender);
                },
                [&](PrivateMsg::ElementDescriptionsChanged) { fill_sources(sender); },
            });
        },
    });
}

}  // namespace vuq_roraravu::ui::source_chooser_dialog::model
