#pragma once
// A menu of named property sets (the encoder's default values, its quality presets): each entry
// hands its complete set of values to the owner. The owner decides the labels and what a choice
// does; this component builds the menu and reports the choice.
//
//   auto menu = launch<PropMenuBtn>(GTK_WIDGET(stream_box)).forward(sender.input_sender(), ...);
//   gtk_menu_button_set_menu_model(button, G_MENU_MODEL(menu.model().menu()));  // button inside stream_box
//   menu.emit(PropMenuBtnMsg::Set{{{"Reset to default values", defaults}, ...}});  // then Changed

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/messages/prop_menu_btn.hpp"

typedef struct _GMenu GMenu;
typedef struct _GtkBox GtkBox;

namespace vuq_roraravu::ui::prop_menu_btn::model {

// The action group inserted into the owner's widget and its one action, whose string parameter is
// the entry's position.
inline constexpr const char* kActionGroup = "element_property_menu_group";
inline constexpr const char* kAction = "set_properties";

// The position an action parameter names: an optional "+" and decimal digits, nothing else; none
// for any other text or a number beyond the index width.
std::optional<std::size_t> parse_index(std::string_view text);

class PropMenuBtn {
public:
    // The owner's widget that holds the menu button; the action group goes into it.
    using Init = GtkWidget*;
    using Input = PropMenuBtnMsg;
    using Output = PropMenuBtnOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = GtkBox;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::prop_menu_btn::model::PropMenuBtn";

    static GtkBox* init_root();
    PropMenuBtn(GtkWidget* actions_widget, GtkBox* root, const vuq_ui_components::ComponentSender<PropMenuBtn>& sender);
    ~PropMenuBtn();
    PropMenuBtn(const PropMenuBtn&) = delete;
    PropMenuBtn& operator=(const PropMenuBtn&) = delete;
    void update(PropMenuBtnMsg msg, const vuq_ui_components::ComponentSender<PropMenuBtn>& sender);

    // One item per entry, in order; rebuilt at every Set.
    GMenu* menu() const { return menu_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    GMenu* menu_;
};

}  // namespace vuq_roraravu::ui::prop_menu_btn::model
