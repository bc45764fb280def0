// The sources list of the overview page: real rows on the private display, driven by clicks; the
// element list is the one the real service reports.

#include "ui/shared_state.hpp"
#include "ui/sources/model.hpp"

#include <vuq_roraravu_test/drawn.hpp>
#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/main_window.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace ui = vuq_ui_components;
namespace sources = vuq_roraravu::ui::sources;
namespace source = vuq_roraravu::configuration::source;
using vuq_roraravu_test::click;

namespace {

source::SourceHandle configured(const char* key) {
    auto handle = std::make_shared<source::SourceModel>();
    handle->key = key;
    return handle;
}

std::string title(GtkWidget* row) { return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)); }

struct List {
    std::shared_ptr<vuq_roraravu::configuration::cnf::SourceList> list =
        std::make_shared<vuq_roraravu::configuration::cnf::SourceList>();
    ui::Controller<sources::model::Sources> controller;
    std::shared_ptr<std::vector<sources::SourcesOutput>> outputs = std::make_shared<std::vector<sources::SourcesOutput>>();
    GtkWindow* window;

    List() {
        vuq_roraravu_test::FrontEnd::get();
        controller = ui::launch<sources::model::Sources>(list).connect(
            [outputs = outputs](sources::SourcesOutput&& out) { outputs->push_back(std::move(out)); });
        window = GTK_WINDOW(adw_window_new());
        adw_window_set_content(ADW_WINDOW(window), controller.widget());
        gtk_window_present(window);
    }
    ~List() {
        controller.reset();
        gtk_window_destroy(window);
    }
    const sources::model::Sources& m() const { return controller.model(); }
    // Tells the list that its sources changed and waits until it has handled that.
    void changed() const {
        controller.emit(sources::SourcesMsg::SourcesChanged{});
        settle();
    }
    // Runs the main loop until what was queued on it (a click's message, the output it sends) has
    // been handled.
    static void settle() { ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy"; }
    GtkWidget* row(std::size_t i) const { return m().rows().row_widget(i); }
    // The index the last output carried, for Edit and Remove.
    template <class V>
    std::optional<std::size_t> last() const {
        if (outputs->empty()) return std::nullopt;
        auto* out = outputs->back().get_if<V>();
        if (out == nullptr) return std::nullopt;
        return out->index.current_index();
    }
};

TEST(Sources, AnEmptyListShowsThePlaceholderAndAsksForANewSource) {
    List list;
    list.changed();
    EXPECT_EQ(list.m().rows().size(), 0u);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(list.m().placeholder())));
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(list.m().placeholder())), "Currently no source configured");
    EXPECT_EQ(std::string(adw_preferences_group_get_title(list.m().group())), "Input");
    click(list.m().add_button());
    list.settle();
    ASSERT_EQ(list.outputs->size(), 1u);
    EXPECT_TRUE(list.outputs->front().is<sources::SourcesOutput::Add>());
}

TEST(Sources, RowsNameTheirElementsAndSendTheirCurrentIndex) {
    const auto& reported = vuq_roraravu_test::reported_elements();
    // The element list as the start-up checks publish it, without videotestsrc for a while.
    std::vector<vuq_roraravu_test::ElementDescription> without;
    for (const auto& element : reported) {
        if (element->spec.key.as_str() != "videotestsrc") without.push_back(element);
    }
    vuq_roraravu::ui::ELEMENT_DESCRIPTIONS.write(without);

    List list;
    list.list->push_back(configured("ximagesrc"));
    list.list->push_back(configured("videotestsrc"));
    list.list->push_back(configured("nosuchsrc"));
    list.changed();
    ASSERT_EQ(list.m().rows().size(), 3u);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(list.m().placeholder())));
    // The known element's display name, not GStreamer's long name.
    EXPECT_EQ(title(list.row(0)), "X11 Screen Capture");
    EXPECT_FALSE(gtk_widget_has_css_class(list.row(0), "error"));
    EXPECT_EQ(title(list.row(1)), "Unknown source \u2068videotestsrc\u2069 specified, choose another one");
    EXPECT_TRUE(gtk_widget_has_css_class(list.row(1), "error"));

    // Published later with the element: the row names it.
    vuq_roraravu::ui::ELEMENT_DESCRIPTIONS.write(reported);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_has_css_class(list.row(1), "error"); }));
    EXPECT_EQ(title(list.row(1)), "Video test source");
    EXPECT_TRUE(gtk_widget_has_css_class(list.row(2), "error"));
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::save_png(GTK_WIDGET(list.window), std::filesystem::path(dir) / "sources.png");
    }
    // The delete button draws its trash can in one colour, the red button's own (a symbolic icon),
    // not a full-colour picture.
    GtkWidget* trash = vuq_roraravu_test::first_image(list.m().rows().get(0).delete_button());
    ASSERT_NE(trash, nullptr);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(trash) && gtk_widget_get_width(trash) > 0; }));
    const auto drawn = vuq_roraravu_test::Drawn::of(trash);
    ASSERT_TRUE(drawn);
    const auto colours = drawn->opaque_colours();
    ASSERT_FALSE(colours.empty());
    EXPECT_EQ(colours.size(), 1u);

    click(list.m().rows().get(1).delete_button());
    list.settle();
    EXPECT_EQ(list.last<sources::SourcesOutput::Remove>(), 1u);
    click(list.m().rows().get(1).edit_button());
    list.settle();
    EXPECT_EQ(list.last<sources::SourcesOutput::Edit>(), 1u);
    // Activating the row is its edit button.
    // (A button that is activated rather than clicked is pressed for a moment first.)
    adw_action_row_activate(ADW_ACTION_ROW(list.row(2)));
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return list.last<sources::SourcesOutput::Edit>() == 2u; }));

    // Emptied: the placeholder comes back.
    list.list->clear();
    list.changed();
    EXPECT_EQ(list.m().rows().size(), 0u);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(list.m().placeholder())));
}

}  // namespace
