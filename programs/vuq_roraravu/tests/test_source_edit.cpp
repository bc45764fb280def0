// The source editor and its stream groups as a user meets them: real windows on the private
// display, buttons clicked, chooser rows activated and menu items chosen; the element list is the
// real service's, with a hand-made element of two streams (video and audio) where a case needs one.

#include "roraravuservice/requests.hpp"
#include "ui/shared_state.hpp"
#include "ui/source_chooser_dialog/default_source.hpp"
#include "ui/source_edit/model.hpp"

#include <vuq_roraravu_test/drawn.hpp>
#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>
#include <vuq_roraravu_test/main_window.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace ui = vuq_ui_components;
namespace v4 = roraravu_common::configuration::version4;
namespace se = vuq_roraravu::ui::source_edit;
namespace pf = vuq_roraravu::ui::source_edit::pad_factory;
namespace sc = vuq_roraravu::ui::source_chooser_dialog;
namespace rs = vuq_roraravu::roraravuservice;
using v4::element_spec::MediaType;
using vuq_roraravu::ui::DEVICE_DESCRIPTIONS;
using vuq_roraravu::ui::ELEMENT_DESCRIPTIONS;
using vuq_roraravu_test::click;
using vuq_roraravu_test::ElementDescription;

namespace {

std::string plain(std::string text) {
    for (const char* mark : {"\u2068", "\u2069"}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 3);
    }
    return text;
}

// Runs the main loop until the messages queued now, and those their handling sends on, are handled
// (a loaded machine may take longer than any fixed time to build a window).
void settle() { ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy"; }

// A source element of two streams: "video" and "audio".
ElementDescription two_streams() {
    using vuq_roraravu_test::caps;
    using vuq_roraravu_test::pad;
    return vuq_roraravu_test::described_with(
        "avsource", MediaType::SOURCE | MediaType::MEDIA_VIDEO | MediaType::MEDIA_AUDIO, {},
        {pad("video", caps("video/x-raw", {})), pad("audio", caps("audio/x-raw", {}))});
}

// A source element whose pads are not all streams: a sink pad, an always source pad of ANY caps
// (the element says it captures audio) and a request template of raw audio.
ElementDescription mixed_pads() {
    using vuq_roraravu_test::caps;
    using vuq_roraravu_test::pad;
    return vuq_roraravu_test::described_with(
        "mixedsrc", MediaType::SOURCE | MediaType::MEDIA_AUDIO, {},
        {pad("sink", caps("audio/x-raw", {}), v4::element_spec::PadDirection::Sink),
         pad("src", v4::capability_spec::Spec::Any{}), pad("src_%u", caps("audio/x-raw", {}))});
}

void publish_elements() {
    auto all = vuq_roraravu_test::reported_elements();
    all.push_back(two_streams());
    all.push_back(mixed_pads());
    ELEMENT_DESCRIPTIONS.write(all);
}

struct Editor {
    ui::Controller<se::model::SourceEdit> controller;
    std::shared_ptr<std::vector<se::SourceEditOutput>> outputs = std::make_shared<std::vector<se::SourceEditOutput>>();
    GtkWindow* window;

    Editor() {
        vuq_roraravu_test::FrontEnd::get();
        publish_elements();
        controller = ui::launch<se::model::SourceEdit>(std::nullopt)
                         .connect([outputs = outputs](se::SourceEditOutput&& out) { outputs->push_back(std::move(out)); });
        window = GTK_WINDOW(adw_window_new());
        gtk_window_set_default_size(window, 900, 700);
        adw_window_set_content(ADW_WINDOW(window), controller.widget());
        gtk_window_present(window);
    }
    ~Editor() {
        controller.reset();
        gtk_window_destroy(window);
    }
    const se::model::SourceEdit& m() const { return controller.model(); }
    const pf::PadFactory& stream(std::size_t i) const { return m().pads().get(i); }
    void edit(v4::source::Source source, bool other_video = false) const {
        controller.emit(se::SourceEditMsg::Edit{other_video, std::move(source)});
        settle();
    }
    // Chooses the element `key` in the source chooser, as the user does.
    void choose_source(const std::string& key) const {
        click(m().widgets().choose_button);
        GtkWidget* chooser = m().source_chooser().widget();
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(chooser); }));
        adw_preferences_window_set_visible_page(ADW_PREFERENCES_WINDOW(chooser),
                                                ADW_PREFERENCES_PAGE(m().source_chooser().model().widgets().sources_page));
        GtkWidget* row = nullptr;
        for (const auto& r : m().source_chooser().model().element_rows()) {
            if (r.element->spec.key.as_str() == key) row = r.row.get();
        }
        ASSERT_NE(row, nullptr) << key;
        adw_action_row_activate(ADW_ACTION_ROW(row));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(chooser); }));
        settle();
    }
    // Chooses `key` in the encoder chooser of stream `i`, as the user does.
    void choose_encoder(std::size_t i, const std::string& key) const {
        click(stream(i).widgets().choose_button);
        GtkWidget* chooser = stream(i).encoder_chooser().widget();
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(chooser); }));
        GtkWidget* row = nullptr;
        for (const auto& r : stream(i).encoder_chooser().model().rows()) {
            if (r.element->spec.key.as_str() == key) row = r.row.get();
        }
        ASSERT_NE(row, nullptr) << key;
        adw_action_row_activate(ADW_ACTION_ROW(row));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(chooser); }));
        settle();
    }
    // Picks the quality menu entry at `position` under the Load button of stream `i`.
    void load_quality(std::size_t i, int position) const {
        const std::string parameter = std::to_string(position);
        ASSERT_TRUE(gtk_widget_activate_action(stream(i).widgets().load_button,
                                               "element_property_menu_group.set_properties", "s", parameter.c_str()));
        settle();
    }
    template <class V>
    const V* last() const {
        return outputs->empty() ? nullptr : outputs->back().get_if<V>();
    }
};

v4::source::Source of(const char* key, std::vector<v4::source::Pad> pads = {}) {
    v4::source::Source source;
    source.key = key;
    source.pads = std::move(pads);
    return source;
}

TEST(SourceEdit, TwoStreamsKeepTheirOwnEncodersAndQualityMenus) {
    Editor editor;
    editor.edit(of("avsource"));
    ASSERT_EQ(editor.m().pads().size(), 2u);
    EXPECT_EQ(plain(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(editor.m().pads().row_widget(1)))),
              "Stream 2");
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(editor.stream(i).encoder_title(), "No encoder selected, please choose one");
        EXPECT_EQ(editor.stream(i).quality_text(), "Unknown");
        EXPECT_FALSE(gtk_widget_get_sensitive(editor.stream(i).widgets().load_button));
        EXPECT_FALSE(gtk_widget_get_sensitive(editor.stream(i).widgets().advanced_button));
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(editor.stream(i).widgets().encoder_row), "error"));
    }
    EXPECT_EQ(editor.stream(0).caps_text(), "Advanced");
    EXPECT_FALSE(editor.m().ready());
    EXPECT_FALSE(gtk_widget_get_sensitive(editor.m().widgets().next_button));

    // Each stream's chooser offers its own media type.
    editor.choose_encoder(0, "vp8enc");
    EXPECT_FALSE(editor.m().ready());
    editor.choose_encoder(1, "opusenc");
    EXPECT_TRUE(editor.m().ready());
    EXPECT_TRUE(editor.m().has_video());
    EXPECT_TRUE(gtk_widget_get_sensitive(editor.m().widgets().next_button));
    EXPECT_EQ(editor.stream(0).quality_text(), "Medium");
    EXPECT_EQ(editor.stream(1).quality_text(), "Medium");
    ASSERT_TRUE(editor.stream(1).pad().encoder);
    EXPECT_EQ(*editor.stream(1).pad().encoder->properties.find("bitrate"), v4::property::Property::i32(128000));
    EXPECT_TRUE(gtk_widget_get_sensitive(editor.stream(0).widgets().load_button));

    // The Load menu of stream 1 acts on stream 1 only, and that of stream 2 on stream 2.
    editor.load_quality(0, 0);
    EXPECT_EQ(editor.stream(0).quality_text(), "Low");
    EXPECT_EQ(editor.stream(1).quality_text(), "Medium");
    editor.load_quality(1, 2);
    EXPECT_EQ(editor.stream(0).quality_text(), "Low");
    EXPECT_EQ(editor.stream(1).quality_text(), "High");
    EXPECT_EQ(*editor.stream(1).pad().encoder->properties.find("bitrate"), v4::property::Property::i32(192000));
    EXPECT_EQ(editor.stream(0).pad().encoder->key, "vp8enc");

    // Choosing the same encoder again changes nothing.
    editor.choose_encoder(1, "opusenc");
    EXPECT_EQ(editor.stream(1).quality_text(), "High");

    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::save_png(GTK_WIDGET(editor.window), std::filesystem::path(dir) / "source-edit.png");
    }
    click(editor.m().widgets().next_button);
    settle();
    const auto* next = editor.last<se::SourceEditOutput::Next>();
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->source.pads.size(), 2u);
    EXPECT_EQ(next->source.pads[0].name, "video");
    EXPECT_EQ(next->source.pads[0].encoder->key, "vp8enc");
    EXPECT_EQ(next->source.pads[1].encoder->key, "opusenc");
    EXPECT_EQ(*next->source.pads[1].encoder->properties.find("bitrate"), v4::property::Property::i32(192000));
}

TEST(SourceEdit, OnlyTheStreamsShownNowReachTheProbe) {
    Editor editor;
    v4::source::Pad video{"video", v4::capability::Capability::any(), v4::encoder::Encoder{"vp8enc", {}, {}}};
    v4::source::Pad audio{"audio", v4::capability::Capability::any(), v4::encoder::Encoder{"opusenc", {}, {}}};
    editor.edit(of("avsource", {video, audio}));
    ASSERT_EQ(editor.m().pads().size(), 2u);
    EXPECT_TRUE(editor.m().ready());

    // A capture device of the same element with one stream "src": the editor now shows that.
    v4::element_spec::Spec device_element = (*two_streams()).spec;
    device_element.pads = {vuq_roraravu_test::pad("src", vuq_roraravu_test::caps("video/x-raw", {}))};
    roraravu_common::protocol::device_spec::Spec device{"av-device", "AV Device", "Video/Source", device_element, {}};
    DEVICE_DESCRIPTIONS.write({vuq_roraravu::roraravuservice::DeviceDescription(device)});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return editor.m().device().has_value(); }));
    settle();
    EXPECT_EQ(plain(adw_action_row_get_subtitle(editor.m().widgets().source_row)), "Matching device: AV Device");
    ASSERT_EQ(editor.m().pads().size(), 1u);
    EXPECT_EQ(editor.stream(0).pad().name, "src");
    editor.choose_encoder(0, "vp8enc");
    click(editor.m().widgets().next_button);
    settle();
    const auto* next = editor.last<se::SourceEditOutput::Next>();
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->source.pads.size(), 1u);
    EXPECT_EQ(next->source.pads[0].name, "src");
    DEVICE_DESCRIPTIONS.write({});
}

TEST(SourceEdit, UnknownElementsAndEncodersAreShownNotDropped) {
    Editor editor;
    editor.edit(of("nosuchsrc"));
    EXPECT_EQ(plain(editor.m().title()), "Unknown source nosuchsrc specified, choose another one");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(editor.m().widgets().source_row), "error"));
    EXPECT_FALSE(gtk_widget_get_sensitive(editor.m().widgets().advanced_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(editor.m().widgets().next_button));

    v4::source::Pad video{"video", v4::capability::Capability::any(), v4::encoder::Encoder{"nosuchenc", {}, {}}};
    v4::source::Pad audio{"audio", v4::capability::Capability::any(), v4::encoder::Encoder{"opusenc", {}, {}}};
    editor.edit(of("avsource", {video, audio}), true);
    ASSERT_EQ(editor.m().pads().size(), 2u);
    EXPECT_EQ(plain(editor.stream(0).encoder_title()), "Unknown encoder nosuchenc specified, please choose another one");
    EXPECT_FALSE(editor.m().ready());
    // opusenc without values of its own: its default bitrate is the Low level's.
    EXPECT_EQ(editor.stream(1).quality_text(), "Low");
    EXPECT_FALSE(gtk_revealer_get_reveal_child(editor.m().widgets().banner));

    // A video encoder while another source records video: the banner says so.
    editor.choose_encoder(0, "vp8enc");
    EXPECT_TRUE(editor.m().ready());
    EXPECT_TRUE(gtk_revealer_get_reveal_child(editor.m().widgets().banner));
    // In libadwaita's warning colours (amber behind dark text), not a white card.
    GtkRevealer* banner = editor.m().widgets().banner;
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_revealer_get_child_revealed(banner); }));
    settle();
    const auto drawn = vuq_roraravu_test::Drawn::of(gtk_revealer_get_child(banner));
    ASSERT_TRUE(drawn);
    const vuq_roraravu_test::Pixel edge = drawn->at(6, drawn->height / 2);
    EXPECT_GT(edge.red, 180) << edge.red << "," << edge.green << "," << edge.blue;
    EXPECT_LT(edge.blue, 100) << edge.red << "," << edge.green << "," << edge.blue;
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::save_png(GTK_WIDGET(editor.window), std::filesystem::path(dir) / "source-edit-warning.png");
    }

    // Escape is Cancel.
    EXPECT_TRUE(vuq_roraravu_test::press(editor.controller.widget(), GDK_KEY_Escape));
    settle();
    EXPECT_NE(editor.last<se::SourceEditOutput::Cancel>(), nullptr);
}

// The streams the editor shows after a choice in the source chooser are those of the source the
// chooser made: sink pads and request templates are none, and each stream's encoder chooser offers
// the kind its encoder was picked by (an MPEG-TS pad of a video source: video; ANY caps of an
// audio source: audio).
TEST(SourceEdit, TheStreamsAreThoseOfTheChoosersDefaultSource) {
    Editor editor;
    const struct {
        ElementDescription element;
        MediaType offered;
    } cases[] = {
        {vuq_roraravu_test::reported_element("dvbbasebin"), MediaType::ENCODER | MediaType::MEDIA_VIDEO},
        {mixed_pads(), MediaType::ENCODER | MediaType::MEDIA_AUDIO},
    };
    for (const auto& c : cases) {
        const std::string key = c.element->spec.key.as_str();
        SCOPED_TRACE(key);
        editor.choose_source(key);
        ASSERT_EQ(editor.m().source().key, key);
        const v4::source::Source made = sc::model::default_source_for(c.element);
        ASSERT_EQ(made.pads.size(), 1u);
        EXPECT_EQ(made.pads[0].name, "src");
        ASSERT_EQ(editor.m().pads().size(), made.pads.size());
        EXPECT_EQ(editor.stream(0).pad(), made.pads[0]);
        EXPECT_EQ(plain(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(editor.m().pads().row_widget(0)))),
                  "Stream 1");
        EXPECT_EQ(editor.stream(0).encoder_chooser().model().filter(), c.offered);
        EXPECT_TRUE(editor.m().ready());
        EXPECT_TRUE(gtk_widget_get_sensitive(editor.m().widgets().next_button));
        click(editor.m().widgets().next_button);
        settle();
        const auto* next = editor.last<se::SourceEditOutput::Next>();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->source.pads, made.pads);
    }
}

// x264enc and x265enc take the screen's RGB as 4:4:4 unless told otherwise, which most players
// cannot play: picked in the window, they ask for I420, and the service encodes I420.
TEST(SourceEdit, H264AndH265EncodersChosenInTheWindowAskFor420) {
    Editor editor;
    const auto i420 = v4::capability::Capability::string("video/x-raw, format=(string)I420");
    // The test's own screen, a small part of it so the probe is quick.
    v4::source::Source screen = of("ximagesrc", {v4::source::Pad{"src", v4::capability::Capability::any(), {}}});
    screen.properties.insert("display-name", v4::property::Property::string(vuq_ui_test::private_display_name()));
    screen.properties.insert("use-damage", v4::property::Property::boolean(false));
    screen.properties.insert("endx", v4::property::Property::u32(319));
    screen.properties.insert("endy", v4::property::Property::u32(239));
    editor.edit(screen);
    ASSERT_EQ(editor.m().pads().size(), 1u);

    editor.choose_encoder(0, "x265enc");
    ASSERT_TRUE(editor.stream(0).pad().encoder);
    EXPECT_EQ(editor.stream(0).pad().encoder->caps_filter, i420);
    editor.choose_encoder(0, "vp8enc");
    EXPECT_EQ(editor.stream(0).pad().encoder->caps_filter, v4::capability::Capability::any());
    // A quality level loaded keeps vp8enc's open filter.
    editor.load_quality(0, 0);
    EXPECT_EQ(editor.stream(0).pad().encoder->caps_filter, v4::capability::Capability::any());
    editor.choose_encoder(0, "x264enc");
    EXPECT_EQ(editor.stream(0).pad().encoder->caps_filter, i420);

    click(editor.m().widgets().next_button);
    settle();
    const auto* next = editor.last<se::SourceEditOutput::Next>();
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->source.pads.size(), 1u);
    // What the probe's stream step reports for it: the encoder gets 4:2:0.
    rs::RoraravuService service("probe_source_pad");
    const auto reply = rs::with_service(service, std::chrono::seconds(120), [&](rs::RoraravuProcessIO& io, rs::Limit limit) {
        return rs::probe_source_pad(io, next->source, next->source.pads[0], limit);
    });
    service.drop_process();
    const auto* answered = reply.get_if<decltype(reply)::Answered>();
    ASSERT_NE(answered, nullptr) << debug_node(reply).text();
    ASSERT_TRUE(answered->cmd) << answered->cmd.error().full_text();
    EXPECT_NE(answered->cmd->find("pixel format=I420"), std::string::npos) << *answered->cmd;
}

TEST(SourceEdit, ANewSourceOpensTheChooserAndCancellingItLeaves) {
    Editor editor;
    editor.controller.emit(se::SourceEditMsg::New{false});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(editor.m().source_chooser().widget()); }));
    EXPECT_EQ(editor.m().title(), "No source selected, please choose one");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(editor.m().widgets().source_row), "error"));
    EXPECT_TRUE(vuq_roraravu_test::press(editor.m().source_chooser().widget(), GDK_KEY_Escape));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !editor.outputs->empty(); }));
    EXPECT_NE(editor.last<se::SourceEditOutput::Cancel>(), nullptr);
}

}  // namespace
