/*
 * Builds and keeps up the encoder chooser window. The constructor sets up the window, three
 * preference groups and a subscription to changes of the shared element list, then fills the rows
 * once. fill keeps the elements that pass the filter, sorts them by rank and reconciles rows_ with
 * them by factory key: it removes rows whose key left and adds rows for new keys without
 * rebuilding the rest. Activating a row sends Ok with its key and hides the window, and cancelling
 * sends Cancel. update handles Show, filter changes, refills and hiding.
 */
#include "ui/encoder_chooser_dialog/model.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "localization/localization.hpp"
#include "ui/element_lists/element_lists.hpp"
#include "ui/encoder_qualities/encoder_qualities.hpp"
#include "ui/shared_state.hpp"
#include "ui/widget_helpers/chooser_window.hpp"

namespace vuq_roraravu::ui::encoder_chooser_dialog::model {

namespace {

using Sender = vuq_ui_components::ComponentSender<EncoderChooserDialog>;

std::string text(const char* attribute) {
    return localization::language_loader().get_attr("encoder-chooser-dialog", attribute);
}

EncoderChooserDialogMsg private_msg(EncoderChooserDialogPrivateMsg msg) {
    return EncoderChooserDialogMsg::PrivateMessage{std::move(msg)};
}

// Per-row data for the activated handler, holding its own copy of the sender and key. The destroy
// notifier given in fill deletes it when the signal connection goes away.
struct Choice {
    Sender sender;
    GtkWindow* window;
    Key key;
};

void on_activated(AdwActionRow*, gpointer data) {
    const auto& choice = *static_cast<Choice*>(data);
    // The row answers only when take_choice on the window agrees; otherwise the activation is
    // dropped, with no output and no hide.
    if (!widget_helpers::take_choice(choice.window)) return;
    // The key goes out before the Hide message is queued to this component.
    choice.sender.output(EncoderChooserDialogOutput::Ok{choice.key});
    choice.sender.input(private_msg(EncoderChooserDialogPrivateMsg::Hide{}));
}

}  // namespace

bool passes_filter(MediaType element, MediaType filter) {
    // Non-encoders never pass, whatever the filter. Example: under the filter ENCODER|MEDIA_VIDEO,
    // an ENCODER|MEDIA_IMAGE element fails contains(filter) but passes on the image rule, and an
    // audio encoder fails both tests.
    if (!element.contains(MediaType::ENCODER)) return false;
    if (element.contains(filter)) return true;
    return filter.contains(MediaType::MEDIA_VIDEO) && element.contains(MediaType::MEDIA_IMAGE);
}

AdwPreferencesWindow* EncoderChooserDialog::init_root() { return ADW_PREFERENCES_WINDOW(adw_preferences_window_new()); }

EncoderChooserDialog::EncoderChooserDialog(MediaType filter, AdwPreferencesWindow* root, const Sender& sender)
    : window_(root), filter_(filter) {
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, text("title").c_str());
    // The cancel callback sends Cancel and then a Hide message, which only hides the window, so
    // the same window can be shown again.
    widget_helpers::setup_chooser_window(window, [sender] {
        sender.output(EncoderChooserDialogOutput::Cancel{});
        sender.input(private_msg(EncoderChooserDialogPrivateMsg::Hide{}));
    });

    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_set_title(ADW_PREFERENCES_PAGE(page), text("page-encoders-title").c_str());
    adw_preferences_page_set_icon_name(ADW_PREFERENCES_PAGE(page), "resources");
    const char* titles[] = {"encoders-group-video", "encoders-group-audio", "encoders-group-other"};
    // Index i must follow MediaGroup's order of Video, Audio, Other, because fill indexes groups_
    // with the enum's value.
    for (int i = 0; i < 3; ++i) {
        groups_[i] = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
        adw_preferences_group_set_title(groups_[i], text(titles[i]).c_str());
        adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), groups_[i]);
    }
    adw_preferences_window_add(root, ADW_PREFERENCES_PAGE(page));

    // Each change of the shared list becomes a private message, so the refill runs through update
    // like any other message.
    ELEMENT_DESCRIPTIONS.subscribe(sender.input_sender(), [](const ElementDescriptions&) {
        return private_msg(EncoderChooserDialogPrivateMsg::ElementDescriptionsChanged{});
    });
    fill(sender);
}

void EncoderChooserDialog::fill(const Sender& sender) {
    std::vector<ElementDescription> listed;
    {
        // The read access is limited to this block, so it ends before any widget is touched.
        auto available = ELEMENT_DESCRIPTIONS.read();
        for (const auto& element : *available) {
            if (passes_filter(element->spec.media_type, filter_)) listed.push_back(element);
        }
    }
    listed = element_lists::sorted_by_rank(std::move(listed));
    // Rows are matched by factory key, not by description. A refreshed description with the same
    // key keeps its existing row, including the old title, star and group.
    auto key_of = [](const ElementDescription& element) -> const std::string& { return element->spec.key.as_str(); };

    // Removes the rows whose key no longer passes. Each widget is taken out of its group before
    // its Row, and with it the OwnedWidget, is erased.
    std::erase_if(rows_, [&](const Row& row) {
        const bool stays = std::any_of(listed.begin(), listed.end(),
                                       [&](const ElementDescription& e) { return key_of(e) == key_of(row.element); });
        if (!stays) adw_preferences_group_remove(row.group, row.row.get());
        return !stays;
    });
    for (const auto& element : listed) {
        const bool shown = std::any_of(rows_.begin(), rows_.end(),
                                       [&](const Row& row) { return key_of(row.element) == key_of(element); });
        if (shown) continue;
        const std::string title = localization::language_loader().get_attr(
            "encoder-chooser-dialog", "encoder-name-long",
            {{"long_name", element_lists::long_name(element)}, {"short_name", element_lists::short_name(element)}});
        widget_helpers::OwnedWidget row(widget_helpers::choice_row(title, element_lists::description(element)));
        // The star depends only on the table having an entry for the factory name, not on whether
        // presets_for finds levels that fit this element.
        if (encoder_qualities::ENCODER_QUALITIES.find(key_of(element)) != nullptr) {
            GtkWidget* star = gtk_image_new_from_icon_name("star-large");
            gtk_widget_set_has_tooltip(star, TRUE);
            gtk_widget_set_tooltip_text(star, "Quality levels available for easy configuration");
            adw_action_row_add_suffix(ADW_ACTION_ROW(row.get()), star);
        }
        // The notifier deletes the Choice when the handler is disconnected, which at the latest
        // happens when the row widget is finalized.
        g_signal_connect_data(
            row.get(), "activated", G_CALLBACK(on_activated), new Choice{sender, GTK_WINDOW(window_), element->spec.key},
            [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags{});
        // Example: ENCODER|MEDIA_AUDIO maps to MediaGroup::Audio, which is index 1, the audio
        // group.
        AdwPreferencesGroup* group = groups_[static_cast<int>(element_lists::media_group(element->spec.media_type))];
        adw_preferences_group_add(group, row.get());
        rows_.push_back(Row{std::move(row), group, element});
    }
    // Runs after both removal and addition, so a group whose last row just left is hidden and a
    // group that just got its first row shows.
    for (AdwPreferencesGroup* group : groups_) {
        const bool used =
            std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) { return row.group == group; });
        gtk_widget_set_visible(GTK_WIDGET(group), used);
    }
}

// Show only presents the existing window. UpdateFilter stores the new filter and refills, which
// removes the rows that no longer pass and adds the ones that now do.
void EncoderChooserDialog::update(EncoderChooserDialogMsg msg, const Sender& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](EncoderChooserDialogMsg::Show) { gtk_window_present(GTK_WINDOW(window_)); },
        [&](EncoderChooserDialogMsg::UpdateFilter update) {
            filter_ = update.media_type;
            fill(sender);
        },
        [&](EncoderChooserDialogMsg::PrivateMessage message) {
            message.msg.visit(vuq_ui_components::Overloaded{
                [&](EncoderChooserDialogPrivateMsg::ElementDescriptionsChanged) { fill(sender); },
                [&](EncoderChooserDialogPrivateMsg::Hide) { gtk_widget_set_visible(GTK_WIDGET(window_), FALSE); },
            });
        },
    });
}

}  // namespace vuq_roraravu::ui::encoder_chooser_dialog::model
