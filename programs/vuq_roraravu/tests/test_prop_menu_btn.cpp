// The property menu button: its menu items and their actions as a menu button inside the owner's
// widget sees them, the values a chosen entry hands over, and the parameters that name no entry.

#include "ui/prop_menu_btn/model.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/display.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

namespace v4 = roraravu_common::configuration::version4;
namespace vc = vuq_ui_components;
namespace pm = vuq_roraravu::ui::prop_menu_btn;
using v4::property::Properties;
using v4::property::Property;

Properties quality(std::int32_t bitrate) {
    Properties values;
    values.insert("bitrate", Property::i32(bitrate));
    return values;
}

// The component with its owner's box (holding the menu button) and what it reported.
struct Menu {
    Menu() {
        vuq_roraravu_test::FrontEnd::get();
        owner = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        button = gtk_menu_button_new();
        gtk_box_append(GTK_BOX(owner), button);
        controller = vc::launch<pm::model::PropMenuBtn>(owner).connect(
            [this](pm::PropMenuBtnOutput&& out) { outputs.push_back(debug_node(out).text()); });
        gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(controller.model().menu()));
    }
    ~Menu() {
        controller.reset();
        g_object_unref(owner);
    }
    void set(std::vector<pm::Entry> entries) {
        controller.emit(pm::PropMenuBtnMsg::Set{std::move(entries)});
        settle();
    }
    // What choosing a menu item does: its action, activated from the menu button.
    void choose(const char* parameter) {
        EXPECT_TRUE(gtk_widget_activate_action(button, "element_property_menu_group.set_properties", "s", parameter));
        settle();
    }
    // Runs the main loop until the message sent and the output it gives have been handled.
    static void settle() { ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy"; }

    GtkWidget* owner;
    GtkWidget* button;
    vc::Controller<pm::model::PropMenuBtn> controller;
    std::vector<std::string> outputs;
};

std::string attribute(GMenuModel* menu, int item, const char* name) {
    GVariant* value = g_menu_model_get_item_attribute_value(menu, item, name, nullptr);
    if (value == nullptr) return "<none>";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                          : "<not a string>";
    g_variant_unref(value);
    return text;
}

std::string activated(const Properties& values) { return debug_node(pm::PropMenuBtnOutput{pm::PropMenuBtnOutput::Activated{values}}).text(); }

}  // namespace

TEST(PropMenuBtn, EntriesBecomeItemsWhoseActionsHandOverTheirValues) {
    Menu menu;
    menu.set({{"Reset to default values", quality(2048)}, {"Low", quality(1000)}, {"High", quality(8000)}});
    GMenuModel* model = G_MENU_MODEL(menu.controller.model().menu());
    ASSERT_EQ(g_menu_model_get_n_items(model), 3);
    EXPECT_EQ(attribute(model, 0, G_MENU_ATTRIBUTE_LABEL), "Reset to default values");
    EXPECT_EQ(attribute(model, 2, G_MENU_ATTRIBUTE_LABEL), "High");
    EXPECT_EQ(attribute(model, 2, G_MENU_ATTRIBUTE_ACTION), "element_property_menu_group.set_properties");
    EXPECT_EQ(attribute(model, 2, G_MENU_ATTRIBUTE_TARGET), "2");
    EXPECT_EQ(menu.outputs, std::vector<std::string>{"Changed"});

    menu.choose("2");
    menu.choose("+1");
    EXPECT_EQ(menu.outputs, (std::vector<std::string>{"Changed", activated(quality(8000)), activated(quality(1000))}));
}

TEST(PropMenuBtn, AParameterThatIsNoNumberHandsOverNoValues) {
    Menu menu;
    menu.set({{"Low", quality(1000)}});
    for (const char* parameter : {"", "-", "-0", "x1", "1 ", "++1", "99999999999999999999999"}) menu.choose(parameter);
    EXPECT_EQ(menu.outputs.size(), 8u);
    for (std::size_t i = 1; i < menu.outputs.size(); ++i) EXPECT_EQ(menu.outputs[i], activated({})) << i;
}

// Equal labels stay two items; a new list renumbers; an empty list leaves an empty menu.
TEST(PropMenuBtn, SetReplacesTheWholeMenu) {
    Menu menu;
    menu.set({{"Same", quality(1)}, {"Same", quality(2)}});
    menu.choose("1");
    menu.set({{"Other", quality(3)}});
    menu.choose("0");
    EXPECT_EQ(g_menu_model_get_n_items(G_MENU_MODEL(menu.controller.model().menu())), 1);
    menu.set({});
    EXPECT_EQ(g_menu_model_get_n_items(G_MENU_MODEL(menu.controller.model().menu())), 0);
    EXPECT_EQ(menu.outputs, (std::vector<std::string>{"Changed", activated(quality(2)), "Changed", activated(quality(3)), "Changed"}));
}
