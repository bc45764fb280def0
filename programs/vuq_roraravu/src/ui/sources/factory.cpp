#include "ui/sources/factory.hpp"

#include "localization/localization.hpp"
#include "ui/element_lists/element_lists.hpp"
#include "ui/shared_state.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::sources::factory {

namespace {

using Sender = vuq_ui_components::ComponentSender<SourceFactory>;

GtkWidget* icon_button(const char* icon) {
    GtkWidget* content = adw_button_content_new();
    adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), icon);
    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), content);
    gtk_widget_set_vexpand(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

// The row's output with its current index, on each click.
void send_on_click(GtkWidget* button, const Sender& sender, DynamicIndex index, bool remove) {
    struct Bound {
        Sender sender;
        DynamicIndex index;
        bool remove;
    };
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            const auto& bound = *static_cast<Bound*>(data);
            if (bound.remove) {
                bound.sender.output(SourceFactoryOutput::Remove{bound.index});
            } else {
                bound.sender.output(SourceFactoryOutput::Edit{bound.index});
            }
        }),
        new Bound{sender, std::move(index), remove}, [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); },
        GConnectFlags{});
}

}  // namespace

AdwActionRow* SourceFactory::init_root() { return ADW_ACTION_ROW(adw_action_row_new()); }

SourceFactory::SourceFactory(Init source, const DynamicIndex& index, AdwActionRow* root, const Sender& sender)
    : source_(std::move(source)), row_(root) {
    ELEMENT_DESCRIPTIONS.subscribe(sender.input_sender(), [](const ElementDescriptions&) {
        return SourceFactoryMsg{SourceFactoryMsg::PrivateMessage{SourceFactoryPrivateMsg::ElementDescriptionsChanged{}}};
    });

    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row_), FALSE);
    delete_button_ = icon_button("user-trash");
    gtk_widget_add_css_class(delete_button_, "destructive-action");
    edit_button_ = icon_button("edit");
    adw_action_row_add_suffix(row_, delete_button_);
    adw_action_row_add_suffix(row_, edit_button_);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row_), TRUE);
    adw_action_row_set_activatable_widget(row_, edit_button_);
    send_on_click(delete_button_, sender, index, true);
    send_on_click(edit_button_, sender, index, false);
    refresh();
}

void SourceFactory::refresh() {
    description_.reset();
    {
        auto elements = ELEMENT_DESCRIPTIONS.read();
        for (const auto& element : *elements) {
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
    if (description_) {
        gtk_widget_remove_css_class(GTK_WIDGET(row_), "error");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(row_), "error");
    }
}

void SourceFactory::update(SourceFactoryMsg, const Sender&) {
    // Its only message: the element list changed.
    refresh();
}

}  // namespace vuq_roraravu::ui::sources::factory
