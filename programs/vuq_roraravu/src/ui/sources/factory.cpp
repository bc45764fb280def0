/*
 * Shows one configured source as a list row and keeps its title in step with the shared element
 * descriptions. When the row is built and whenever ELEMENT_DESCRIPTIONS changes, refresh searches
 * the descriptions for the element whose key matches the source's key. It then titles the row with
 * that element's long name, or with the localized unknown text in the error style. Button clicks
 * come back to this row's own update as private messages, which output Remove or Edit with the
 * row's DynamicIndex, so the parent acts on the row's current place.
 */
#include "ui/sources/factory.hpp"

#include "localization/localization.hpp"
#include "ui/element_lists/element_lists.hpp"
#include "ui/shared_state.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::sources::factory {

namespace {

using Sender = vuq_ui_components::ComponentSender<SourceFactory>;

// Wraps a private message in SourceFactoryMsg, the form that both the subscription and the button
// clicks send.
SourceFactoryMsg own(SourceFactoryPrivateMsg msg) { return SourceFactoryMsg::PrivateMessage{std::move(msg)}; }

// A button of the row: its icon only, as tall as its content and centred in the row.
GtkWidget* icon_button(const char* icon) {
    // An empty label leaves only the icon.
    GtkWidget* button = widget_helpers::content_button("", icon);
    gtk_widget_set_vexpand(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

}  // namespace

AdwActionRow* SourceFactory::init_root() { return ADW_ACTION_ROW(adw_action_row_new()); }

SourceFactory::SourceFactory(Init source, const DynamicIndex& index, AdwActionRow* root, const Sender& sender)
    : source_(std::move(source)), index_(index), row_(root) {
    // Each change becomes a private message, so refresh runs in this row's update rather than in
    // the subscriber.
    ELEMENT_DESCRIPTIONS.subscribe(sender.input_sender(), [](const ElementDescriptions&) {
        return own(SourceFactoryPrivateMsg::ElementDescriptionsChanged{});
    });

    // Titles are plain text, so a key or name with markup characters shows as written.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row_), FALSE);
    // The symbolic icon by name: a theme with a full-colour "user-trash" would otherwise draw that
    // on the red button; the component library ships the symbolic one where the theme has none.
    delete_button_ = icon_button("user-trash-symbolic");
    gtk_widget_add_css_class(delete_button_, "destructive-action");
    edit_button_ = icon_button("edit");
    adw_action_row_add_suffix(row_, delete_button_);
    adw_action_row_add_suffix(row_, edit_button_);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row_), TRUE);
    // Activating the row anywhere acts as a click of the edit button.
    adw_action_row_set_activatable_widget(row_, edit_button_);
    widget_helpers::send_on(delete_button_, "clicked", sender.input_sender(), own(SourceFactoryPrivateMsg::RemoveClicked{}));
    widget_helpers::send_on(edit_button_, "clicked", sender.input_sender(), own(SourceFactoryPrivateMsg::EditClicked{}));
    // Titles the row at once rather than waiting for the first change.
    refresh();
}

void SourceFactory::refresh() {
    // Cleared first, so a source whose element has left the list falls back to the unknown title.
    description_.reset();
    {
        auto elements = ELEMENT_DESCRIPTIONS.read();
        for (const auto& element : *elements) {
            // The first description with an equal key wins; later duplicates are ignored.
            if (element->spec.key.as_str() == source_->key) {
                description_ = element;
                break;
            }
        }
    }
    std::string title = description_ ? element_lists::long_name(*description_)
                                     : localization::language_loader().get_attr("sources", "unknown",
                                                                               {{"name", source_->key}});
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row_), title.c_str());
    // The class is removed as well as added, because refresh runs again on every change and the
    // element may appear or vanish.
    if (description_) {
        gtk_widget_remove_css_class(GTK_WIDGET(row_), "error");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(row_), "error");
    }
}

void SourceFactory::update(SourceFactoryMsg msg, const Sender& sender) {
    using P = SourceFactoryPrivateMsg;
    // Each click becomes an output that carries index_, which gives the row's position at that
    // moment, not the position it had when it was built.
    msg.visit([&](SourceFactoryMsg::PrivateMessage& own_msg) {
        own_msg.msg.visit(vuq_ui_components::Overloaded{
            [&](P::ElementDescriptionsChanged) { refresh(); },
            [&](P::RemoveClicked) { sender.output(SourceFactoryOutput::Remove{index_}); },
            [&](P::EditClicked) { sender.output(SourceFactoryOutput::Edit{index_}); },
        });
    });
}

}  // namespace vuq_roraravu::ui::sources::factory
