// The choice-list rows on a shown combo row: the closed row shows the chosen enumeration member's
// nick with its name as tooltip (a caps value its text), and the open list marks exactly the chosen
// entry.

#include "ui/choice_list/choice_list.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/display.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

namespace v4 = roraravu_common::configuration::version4;
namespace choice_list = vuq_roraravu::ui::choice_list;

void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) found.push_back(child);
        collect(child, type, found);
    }
}

std::vector<GtkWidget*> below(GtkWidget* widget, GType type) {
    std::vector<GtkWidget*> found;
    collect(widget, type, found);
    return found;
}

// The opacity of each check mark in the open list, in list order.
std::vector<double> check_marks(GtkWidget* combo) {
    std::vector<double> marks;
    for (GtkWidget* image : below(combo, GTK_TYPE_IMAGE)) {
        const char* icon = gtk_image_get_icon_name(GTK_IMAGE(image));
        if (icon != nullptr && std::string(icon) == "check-plain" && gtk_widget_get_mapped(image)) {
            marks.push_back(gtk_widget_get_opacity(image));
        }
    }
    return marks;
}

// A combo row shown in a window, for the test's length.
struct Shown {
    Shown() {
        vuq_roraravu_test::FrontEnd::get();
        window = adw_window_new();
        combo = adw_combo_row_new();
        GtkWidget* list = gtk_list_box_new();
        gtk_list_box_append(GTK_LIST_BOX(list), combo);
        adw_window_set_content(ADW_WINDOW(window), list);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    }
    ~Shown() { gtk_window_destroy(GTK_WINDOW(window)); }
    void present() {
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(combo); })) << "the row was not shown";
    }
    // Opens the list; its rows are made once the popover has been laid out.
    void open_list() {
        g_signal_emit_by_name(combo, "activate");
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !check_marks(combo).empty(); })) << "the list did not open";
    }
    GtkWidget* window;
    GtkWidget* combo;
};

}  // namespace

TEST(ChoiceList, TheOpenListMarksTheChosenMemberOnly) {
    Shown shown;
    const std::vector<v4::property_spec::EnumElement> members = {
        {"GST_A", "first", 0}, {"GST_B", "second", 1}, {"GST_C", "third", 2}};
    GListStore* store = choice_list::enum_choices(members);
    adw_combo_row_set_model(ADW_COMBO_ROW(shown.combo), G_LIST_MODEL(store));
    g_object_unref(store);
    choice_list::set_enum_factories(ADW_COMBO_ROW(shown.combo));
    adw_combo_row_set_selected(ADW_COMBO_ROW(shown.combo), 1);
    shown.present();

    auto closed_row_found = [&] {
        for (GtkWidget* label : below(shown.combo, GTK_TYPE_LABEL)) {
            if (std::string(gtk_label_get_text(GTK_LABEL(label))) != "second") continue;
            const char* tooltip = gtk_widget_get_tooltip_text(label);
            if (tooltip != nullptr && std::string(tooltip) == "GST_B") return true;
        }
        return false;
    };
    EXPECT_TRUE(vuq_ui_test::run_until(closed_row_found)) << "no closed row \"second\" with the tooltip GST_B";

    shown.open_list();
    const std::vector<double> second = {0.0, 1.0, 0.0};
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return check_marks(shown.combo) == second; }));
    EXPECT_EQ(check_marks(shown.combo), second);
    adw_combo_row_set_selected(ADW_COMBO_ROW(shown.combo), 2);
    const std::vector<double> third = {0.0, 0.0, 1.0};
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return check_marks(shown.combo) == third; }));
    EXPECT_EQ(check_marks(shown.combo), third);
}

TEST(ChoiceList, ACapsValueShowsItsText) {
    Shown shown;
    const std::vector<v4::property::Property> values = {v4::property::Property::fraction_i32({30, 1}),
                                                        v4::property::Property::string("NV12")};
    GListStore* store = choice_list::value_choices(values);
    adw_combo_row_set_model(ADW_COMBO_ROW(shown.combo), G_LIST_MODEL(store));
    g_object_unref(store);
    choice_list::set_value_factories(ADW_COMBO_ROW(shown.combo));
    shown.present();
    auto shown_text = [&] {
        for (GtkWidget* label : below(shown.combo, GTK_TYPE_LABEL)) {
            // The closed row's label is the one on screen; the list's copy waits in the closed popover.
            const bool on_screen = gtk_widget_get_mapped(label);
            if (std::string(gtk_label_get_text(GTK_LABEL(label))) == "30/1" && on_screen) return true;
        }
        return false;
    };
    EXPECT_TRUE(vuq_ui_test::run_until(shown_text)) << "the closed row does not show 30/1";
    EXPECT_EQ(*choice_list::value_choice(adw_combo_row_get_selected_item(ADW_COMBO_ROW(shown.combo))), values[0]);
}
