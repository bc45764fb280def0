/*
 * Builds a menu of property sets and turns a chosen item back into its set. Every item points at
 * one string-parameter action whose parameter is the item's position in entries_. on_activate
 * forwards that parameter as a private message, and update parses it and looks the position up in
 * the current list. A Set message rebuilds menu_ and replaces entries_ together, so positions
 * match the items shown.
 */
#include "ui/prop_menu_btn/model.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <string>

#include "vuq_base/logging.hpp"

namespace vuq_roraravu::ui::prop_menu_btn::model {

namespace {

constexpr std::string_view kLogTarget = "vuq_roraravu::ui::prop_menu_btn::model";

using Sender = vuq_ui_components::Sender<PropMenuBtnMsg>;

void on_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
    // The menu items always carry a string.
    const char* text = parameter != nullptr && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(parameter, nullptr)
                           : "";
    static_cast<const Sender*>(data)->send(
        PropMenuBtnMsg::PrivateMessage{PropMenuBtnPrivateMsg::ActionActivated{std::string(text)}});
}

}  // namespace

std::optional<std::size_t> parse_index(std::string_view text) {
    // "+7" and "7" give 7; "", "+", "7x" and "-7" give none, and a number too large for size_t
    // fails with an out-of-range error.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars takes no sign of its own, so "+-1" and "++1" fail above.
    return index;
}

GtkBox* PropMenuBtn::init_root() { return GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0)); }

PropMenuBtn::PropMenuBtn(GtkWidget* actions_widget, GtkBox*, const vuq_ui_components::ComponentSender<PropMenuBtn>& sender)
    : menu_(g_menu_new()) {
    GSimpleAction* action = g_simple_action_new(kAction, G_VARIANT_TYPE_STRING);
    // The handler gets its own heap copy of the input sender, freed by the destroy notify when the
    // action drops the handler.
    g_signal_connect_data(action, "activate", G_CALLBACK(on_activate), new Sender(sender.input_sender()),
                          [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags{});
    GSimpleActionGroup* group = g_simple_action_group_new();
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    // The map and then the widget keep their own references, so the local ones are released at
    // once.
    g_object_unref(action);
    gtk_widget_insert_action_group(actions_widget, kActionGroup, G_ACTION_GROUP(group));
    g_object_unref(group);
}

PropMenuBtn::~PropMenuBtn() { g_object_unref(menu_); }

void PropMenuBtn::update(PropMenuBtnMsg msg, const vuq_ui_components::ComponentSender<PropMenuBtn>& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](PropMenuBtnMsg::Set set) {
            g_menu_remove_all(menu_);
            entries_ = std::move(set.entries);
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                // The detailed form "group.action::i" makes the item activate the action with the
                // string i; for i = 2 this is element_property_menu_group.set_properties::2.
                const std::string detailed = std::string(kActionGroup) + "." + kAction + "::" + std::to_string(i);
                g_menu_append(menu_, entries_[i].name.c_str(), detailed.c_str());
            }
            // Sent after every rebuild so the owner knows the menu's items changed.
            sender.output(PropMenuBtnOutput::Changed{});
        },
        [&](PropMenuBtnMsg::PrivateMessage message) {
            std::move(message.msg).visit(vuq_ui_components::Overloaded{
                [&](PropMenuBtnPrivateMsg::ActionActivated activated) {
                    const auto index = parse_index(activated.parameter);
                    // A parameter that is not a position reports an activation with an empty set
                    // of properties.
                    if (!index) return sender.output(PropMenuBtnOutput::Activated{{}});
                    if (*index >= entries_.size()) {
                        // The items name only positions of the current list; a stale one is dropped.
                        VUQ_ERROR(kLogTarget, "Menu entry {} of {} does not exist", *index, entries_.size());
                        return;
                    }
                    sender.output(PropMenuBtnOutput::Activated{entries_[*index].properties});
                },
            });
        },
    });
}

}  // namespace vuq_roraravu::ui::prop_menu_btn::model
