/*
 * Builds the sources group and keeps its rows in step with a shared source list. The constructor
 * puts a titled preferences group in the root box, with an Add button in its header, a placeholder
 * row, and a factory of source rows, all in that one group. Clicks and row outputs come back to
 * update as input messages, which re-emits them as SourcesOutput. Only SourcesChanged touches the
 * rows, rebuilding them from the list.
 */
#include "ui/sources/model.hpp"

#include "localization/localization.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::sources::model {

namespace {

using Sender = vuq_ui_components::ComponentSender<Sources>;

// Looks up an attribute of the "sources" catalogue entry; the result is a temporary, so its
// c_str() is only used inside the call that receives it.
std::string text(const char* attribute) { return localization::language_loader().get_attr("sources", attribute); }

}  // namespace

GtkBox* Sources::init_root() { return GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)); }

// Only the shared pointer is kept: no row is built from the list here, so the group shows the
// placeholder until the first SourcesChanged.
Sources::Sources(Init sources, GtkBox* root, const Sender& sender) : sources_(std::move(sources)) {
    group_ = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(group_, text("title").c_str());
    gtk_box_append(root, GTK_WIDGET(group_));

    add_button_ = widget_helpers::content_button(text("btn-text"), "plus");
    adw_preferences_group_set_header_suffix(group_, add_button_);
    widget_helpers::send_on(add_button_, "clicked", sender.input_sender(), SourcesMsg{SourcesMsg::PrivateMessage{SourcesPrivateMsg::AddClicked{}}});

    // Stands first: it is added before any source row.
    placeholder_ = ADW_ACTION_ROW(adw_action_row_new());
    adw_action_row_set_subtitle(placeholder_, text("no-source").c_str());
    GtkWidget* sad = gtk_image_new_from_icon_name("emoji-sad-regular");
    gtk_image_set_icon_size(GTK_IMAGE(sad), GTK_ICON_SIZE_LARGE);
    adw_action_row_add_prefix(placeholder_, sad);
    adw_preferences_group_add(group_, GTK_WIDGET(placeholder_));

    // The rows go into the same group, after the placeholder. Each row's Remove or Edit output
    // becomes this component's own input and carries the row's index unchanged.
    rows_ = std::make_unique<vuq_ui_components::FactoryVecDeque<factory::SourceFactory>>(
        vuq_ui_components::containers::preferences_group(group_),
        vuq_ui_components::forward_to(sender.input_sender(), [](factory::SourceFactoryOutput out) -> SourcesMsg {
            using O = factory::SourceFactoryOutput;
            return std::move(out).visit(vuq_ui_components::Overloaded{
                [](O::Remove&& remove) -> SourcesMsg {
                    return SourcesMsg::PrivateMessage{SourcesPrivateMsg::Remove{std::move(remove.index)}};
                },
                [](O::Edit&& edit) -> SourcesMsg { return SourcesMsg::Edit{std::move(edit.index)}; },
            });
        }));
    update_view(sender);
}

void Sources::update(SourcesMsg msg, const Sender& sender) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](SourcesMsg::PrivateMessage& own) {
            own.msg.visit(vuq_ui_components::Overloaded{
                [&](SourcesPrivateMsg::AddClicked) { sender.output(SourcesOutput::Add{}); },
                [&](SourcesPrivateMsg::Remove& remove) { sender.output(SourcesOutput::Remove{std::move(remove.index)}); },
            });
        },
        [&](SourcesMsg::Edit& edit) { sender.output(SourcesOutput::Edit{std::move(edit.index)}); },
        [&](SourcesMsg::SourcesChanged) {
            // The rows are rebuilt from scratch rather than patched, so row i shows entry i of the
            // list and the indices the rows report match the list's positions.
            rows_->clear();
            for (const auto& source : *sources_) rows_->push_back(source);
        },
    });
}

// The placeholder is shown exactly when there are zero rows.
void Sources::update_view(const Sender&) { gtk_widget_set_visible(GTK_WIDGET(placeholder_), rows_->empty()); }

}  // namespace vuq_roraravu::ui::sources::model
