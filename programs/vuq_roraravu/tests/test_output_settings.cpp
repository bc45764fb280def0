// The output settings as a user meets them: the location row typed into, the spin button stepped
// and paged, the values refilled after a load, with the record sink's description that the real
// service reports.

#include "ui/output_element/model.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <limits>

namespace {

namespace ui = vuq_ui_components;
namespace v4 = roraravu_common::configuration::version4;
namespace oe = vuq_roraravu::ui::output_element;
using v4::property::Properties;
using v4::property::Property;
using vuq_roraravu_test::reported_element;

// Runs the main loop until what was queued on it (the component's messages) has been handled.
void settle() { ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy"; }

struct Output {
    // Shared with the component, so the test reads what the component writes and writes what the
    // component is asked to refill from.
    std::shared_ptr<Properties> map = std::make_shared<Properties>();
    ui::Controller<oe::model::OutputElement> controller;
    GtkWidget* window = nullptr;

    // Initial values go into the map before the launch, so the component meets them at start;
    // settling afterwards lets its first messages run before any check.
    explicit Output(Properties initial = {}) {
        vuq_roraravu_test::FrontEnd::get();
        *map = std::move(initial);
        controller = ui::launch<oe::model::OutputElement>(map).detach();
        window = gtk_window_new();
        gtk_window_set_child(GTK_WINDOW(window), controller.widget());
        gtk_window_present(GTK_WINDOW(window));
        settle();
    }
    // The component is reset first, while its widget is still the window's child, and the window
    // is destroyed after it.
    ~Output() {
        controller.reset();
        gtk_window_destroy(GTK_WINDOW(window));
    }
    const oe::model::OutputElement::Widgets& w() const { return controller.model().widgets(); }
    std::string location() const { return gtk_editable_get_text(GTK_EDITABLE(w().location)); }
    // The spin button gives a double; the checks compare it with whole numbers of minutes.
    double minutes() const { return gtk_spin_button_get_value(w().max_size_time); }
    // Hands the component the description reported for "vuqsplitsink"; until then the widgets have
    // no sink defaults to show.
    void set_sink() const {
        controller.emit(oe::OutputElementMsg::SetSinkDescription{reported_element("vuqsplitsink")});
        settle();
    }
};

// The record sink's own default of a property.
Property sink_default(const char* key) {
    // Scans the reported descriptions by key; a key that no description carries gives
    // Property::none().
    for (const auto& property : reported_element("vuqsplitsink")->property_descriptions) {
        if (property.spec.key.as_str() == key) return property.spec.default_value();
    }
    return Property::none();
}

TEST(OutputSettings, ShowsTheSinksDefaultsWithoutWritingThem) {
    const Property location = sink_default("location");
    // The check needs a set default location. A failed conversion and an unset string both end as
    // nullopt through value_or, so either stops the check here.
    ASSERT_TRUE(v4::property::try_into<std::optional<std::string>>(location).value_or(std::nullopt).has_value());
    const std::string pattern = **v4::property::try_into<std::optional<std::string>>(location);

    Output output;
    // Before a sink description arrives, the row is empty and the spin button is at 0.
    EXPECT_EQ(output.location(), "");
    EXPECT_EQ(output.minutes(), 0);
    output.set_sink();
    EXPECT_EQ(output.location(), pattern);
    // The sink's pattern is shown, yet no key was added to the map.
    EXPECT_TRUE(output.map->empty());

    // A value of an unexpected kind is not shown, and stays in the map until the user edits.
    output.map->insert("max-size-time", Property::u32(30));
    output.map->insert("location", Property::string(std::nullopt));
    // Asks the component to refill its widgets from the map. A u32 is not the kind the spin button
    // takes and a string none gives no text, so both widgets fall back to the sink's defaults.
    output.controller.emit(oe::OutputElementMsg::RecordFilePropertiesChanged{});
    settle();
    // If the sink's default does not convert to u64, value_or makes the expected value 0.
    EXPECT_EQ(output.minutes(),
              static_cast<double>(v4::property::try_into<std::uint64_t>(sink_default("max-size-time")).value_or(0)));
    EXPECT_EQ(output.location(), pattern);
    EXPECT_EQ(*output.map->find("max-size-time"), Property::u32(30));
    EXPECT_EQ(*output.map->find("location"), Property::string(std::nullopt));

    // Loaded values are shown as they are, and showing them writes nothing back.
    output.map->insert("max-size-time", Property::u64(30));
    output.map->insert("location", Property::string(std::string("/tmp/{Y}.mkv")));
    // A copy taken before the refill, so any write made by showing the values would show up as a
    // difference.
    const Properties loaded = *output.map;
    output.controller.emit(oe::OutputElementMsg::RecordFilePropertiesChanged{});
    settle();
    EXPECT_EQ(output.minutes(), 30);
    EXPECT_EQ(output.location(), "/tmp/{Y}.mkv");
    EXPECT_EQ(*output.map, loaded);
}

TEST(OutputSettings, EditsGoStraightIntoTheSharedProperties) {
    Properties initial;
    initial.insert("location", Property::string(std::string("/rec/{H}.mkv")));
    initial.insert("other", Property::boolean(true));
    // The map then holds "location" and an unrelated "other" key; only keys the widgets edit may
    // change.
    Output output(initial);
    output.set_sink();
    // A stored location wins over the sink's default pattern.
    EXPECT_EQ(output.location(), "/rec/{H}.mkv");

    // Every keystroke: the whole text, blanks kept.
    gtk_editable_set_text(GTK_EDITABLE(output.w().location), " /videos/{Y}-{m} ");
    settle();
    EXPECT_EQ(*output.map->find("location"), Property::string(std::string(" /videos/{Y}-{m} ")));
    // Clearing the row stores an empty string; the key stays in the map and does not become none.
    gtk_editable_set_text(GTK_EDITABLE(output.w().location), "");
    settle();
    ASSERT_NE(output.map->find("location"), nullptr);
    EXPECT_EQ(*output.map->find("location"), Property::string(std::string()));
    EXPECT_EQ(*output.map->find("other"), Property::boolean(true));

    // Paging goes by an hour, stepping by a minute, within 0 and 2^32 - 1.
    gtk_spin_button_spin(output.w().max_size_time, GTK_SPIN_PAGE_FORWARD, 0);
    settle();
    // The key was absent before; the first spin writes it as u64. Paging from 0 gives 60, and
    // stepping from there gives 61.
    EXPECT_EQ(*output.map->find("max-size-time"), Property::u64(60));
    gtk_spin_button_spin(output.w().max_size_time, GTK_SPIN_STEP_FORWARD, 0);
    settle();
    EXPECT_EQ(*output.map->find("max-size-time"), Property::u64(61));
    // The spin button clamps to its range before the component sees the value, so -10 arrives as 0
    // and 1e12 as 4294967295.
    gtk_spin_button_set_value(output.w().max_size_time, -10);
    settle();
    EXPECT_EQ(*output.map->find("max-size-time"), Property::u64(0));
    gtk_spin_button_set_value(output.w().max_size_time, 1e12);
    settle();
    EXPECT_EQ(*output.map->find("max-size-time"), Property::u64(4294967295u));
}

// Truncation toward zero: 59.9 gives 59. Negative values and NaN give 0, and 1e30 saturates at the
// largest uint64.
TEST(OutputSettings, SpinValuesBecomeWholeMinutes) {
    struct Case {
        double value;
        std::uint64_t minutes;
    };
    const Case cases[] = {
        {0, 0},
        {59.9, 59},
        {-3, 0},
        {std::nan(""), 0},
        {4294967295.0, 4294967295u},
        {1e30, std::numeric_limits<std::uint64_t>::max()},
    };
    // The input is streamed into a failure, so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(oe::model::minutes_from_spin_value(c.value), c.minutes) << c.value;
}

TEST(OutputSettings, TheHelpTableListsEveryPlaceholder) {
    Output output;
    GtkGrid* grid = output.w().patterns;
    int rows = 0;
    std::map<std::pair<int, int>, GtkWidget*> cells;
    // Records each child by (row, column) and the highest row seen. A later child in the same cell
    // replaces an earlier one.
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(grid)); child;
         child = gtk_widget_get_next_sibling(child)) {
        int column = 0, row = 0, width = 0, height = 0;
        gtk_grid_query_child(grid, child, &column, &row, &width, &height);
        rows = std::max(rows, row);
        cells[{row, column}] = child;
    }
    // The highest row index is 44, so the table spans rows 0 to 44.
    EXPECT_EQ(rows, 44);
    auto cell_text = [&](int row, int column) -> std::string {
        auto found = cells.find({row, column});
        if (found == cells.end() || !GTK_IS_LABEL(found->second)) return "<none>";
        std::string text = gtk_label_get_text(GTK_LABEL(found->second));
        for (const char* mark : {"\u2068", "\u2069"}) {
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 3);
        }
        return text;
    };
    EXPECT_EQ(cell_text(1, 1), "Pattern");
    EXPECT_EQ(cell_text(2, 1), "{HOME}");
    EXPECT_EQ(cell_text(3, 2), "/home/user/Videos");
    EXPECT_EQ(cell_text(7, 1), "Patterns for the local time of creation");
    EXPECT_EQ(cell_text(10, 1), "{-C}");
    EXPECT_EQ(cell_text(10, 3), "Same as {C} but suppresses any padding zeros");
    EXPECT_EQ(cell_text(25, 3), "Same as {U}, but week 1 starts with the first Monday in that year instead");
    EXPECT_EQ(cell_text(44, 1), "{s}");
    // The placeholder inside a description is set in a teletype font.
    auto found = cells.find({10, 3});
    ASSERT_NE(found, cells.end());
    // gtk_label_get_label returns the markup source, so the "<tt>" tag is still there;
    // gtk_label_get_text would have dropped it.
    EXPECT_NE(std::string(gtk_label_get_label(GTK_LABEL(found->second))).find("<tt>{"), std::string::npos);
}

}  // namespace
