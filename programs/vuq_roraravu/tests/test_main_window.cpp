// The main window as a user meets it: real windows on the private display, the real service as the
// shared child, a fresh home. Buttons are clicked, dialogs answered and actions activated as a
// person would; only the file choosers' answers are given directly (no desktop portal here).

#include "misc/service_debug_settings.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "ui/about/terms.hpp"
#include "ui/main_window/model.hpp"
#include "ui/preferences_window/data/version_manager.hpp"
#include "ui/shared_state.hpp"
#include "vuq_ui_components/application.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/main_window.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ui = vuq_ui_components;
namespace model = vuq_roraravu::ui::model;
namespace v4 = roraravu_common::configuration::version4;
using model::UIModel;
using model::UIModelMsg;
using roraravu_common::configuration::cnf::Configuration;
using v4::property::Property;
using vuq_roraravu_test::read_file;

namespace {

using vuq_roraravu_test::answer;
using vuq_roraravu_test::click;
using vuq_roraravu_test::kFixture;
using vuq_roraravu_test::shows_label;
using vuq_roraravu_test::visible;
using vuq_roraravu_test::Window;

std::string button_label(GtkWidget* content) {
    return adw_button_content_get_label(ADW_BUTTON_CONTENT(content));
}

std::filesystem::path auto_start_entry() {
    return std::filesystem::path(std::getenv("HOME")) / ".config" / "autostart" / "VUQ Roraravu Service.desktop";
}

// The configuration file the service saves to, in the fresh user's configuration folder.
std::optional<std::filesystem::path> service_configuration_file() {
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(vuq_roraravu_test::FrontEnd::get().root(), ignored)) {
        if (entry.path().filename() == "vuq_roraravu_service.json") return entry.path();
    }
    return std::nullopt;
}

TEST(MainWindow, OpensAtThePreferencesSizeAndSwitchesAutoStartThroughTheService) {
    Window win;
    EXPECT_STREQ(gtk_window_get_title(win.window()), "VUQ Roraravu");
    int width = 0, height = 0;
    gtk_window_get_default_size(win.window(), &width, &height);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 800);
    // Hidden until the start-up checks know the state.
    EXPECT_FALSE(gtk_widget_get_visible(win.w().auto_start_button));
    EXPECT_EQ(button_label(win.w().auto_start_content), "");
    ASSERT_TRUE(win.ready());
    ASSERT_TRUE(gtk_widget_get_visible(win.w().auto_start_button));
    EXPECT_EQ(button_label(win.w().auto_start_content), "Enable _Auto Start...");
    EXPECT_FALSE(std::filesystem::exists(auto_start_entry()));

    // Cancel changes nothing.
    click(win.w().auto_start_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(win.w().enable_auto_start_dialog); }));
    answer(win.w().enable_auto_start_dialog, "_Cancel");
    vuq_ui_test::run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(win.m().auto_start(), model::AutoStart::Disabled);

    // A click while another request holds the service (the device query of the start) is refused
    // with the busy toast: the user's clicks below come once the service is free.
    ASSERT_TRUE(win.idle());
    click(win.w().auto_start_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(win.w().enable_auto_start_dialog); }));
    answer(win.w().enable_auto_start_dialog, "_Enable");
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().auto_start() == model::AutoStart::Enabled; }));
    EXPECT_EQ(button_label(win.w().auto_start_content), "Disable _Auto Start...");
    EXPECT_TRUE(std::filesystem::exists(auto_start_entry()));

    ASSERT_TRUE(win.idle());
    click(win.w().auto_start_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(win.w().disable_auto_start_dialog); }));
    answer(win.w().disable_auto_start_dialog, "_Disable");
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().auto_start() == model::AutoStart::Disabled; }));
    EXPECT_EQ(button_label(win.w().auto_start_content), "Enable _Auto Start...");
    EXPECT_FALSE(std::filesystem::exists(auto_start_entry()));

    // Closing right after the load closes without asking.
    EXPECT_TRUE(win.try_close());
}

TEST(MainWindow, SaveReloadImportAndExportGoThroughTheServiceAndFiles) {
    vuq_roraravu_test::TempDir dir;
    {
        Window win;
        ASSERT_TRUE(win.ready());
        win.import_fixture();
        ASSERT_TRUE(win.idle());
        click(win.w().save_button);
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.saved(); }));
        const auto saved_file = service_configuration_file();
        ASSERT_TRUE(saved_file.has_value());
        EXPECT_NE(read_file(*saved_file).find("\"ximagesrc\""), std::string::npos);

        // The export chooser proposes the same name each time; the chosen path is used as it is.
        click(win.w().export_button);
        GtkNativeDialog* chooser = GTK_NATIVE_DIALOG(win.m().export_dialog().model().native());
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_native_dialog_get_visible(chooser); }))
            << "the export chooser did not open";
        char* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
        EXPECT_STREQ(proposed, "vuq_roraravu.config");
        g_free(proposed);
        gtk_native_dialog_hide(chooser);
        const auto exported = dir.path() / "exported";
        win.send(UIModelMsg::ExportConfiguration{exported});
        ASSERT_TRUE(vuq_ui_test::run_until(
            [&] { return shows_label(GTK_WIDGET(win.w().toast_overlay), "Configuration exported successfully"); }));
        auto back = Configuration::load(exported);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->version(), 4u);
        EXPECT_EQ(roraravu_common::configuration::cnf::upgrade(*back), *win.m().saved_configuration());

        // Closing right after the save closes without asking.
        EXPECT_TRUE(win.try_close());
    }
    {
        // A new window loads what was saved; an edit (here: removing a source) is thrown away by Reload.
        Window win;
        ASSERT_TRUE(win.ready());
        ASSERT_EQ(win.m().configuration().sources()->size(), 3u);
        win.send(UIModelMsg::ImportConfiguration{dir.path() / "missing.config"});
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().error_dialog().model().error_text().size() > 0; }));
        EXPECT_NE(win.m().error_dialog().model().error_text().find("Cannot import configuration file"),
                  std::string::npos);
        EXPECT_EQ(win.m().error_dialog().model().title(), "Import configuration error");
        gtk_window_close(GTK_WINDOW(win.m().error_dialog().root()));

        v4::cnf::ConfigurationData fewer = *win.m().saved_configuration();
        fewer.sources.pop_back();
        ASSERT_TRUE(Configuration(fewer).save(dir.path() / "fewer.config").has_value());
        win.send(UIModelMsg::ImportConfiguration{dir.path() / "fewer.config"});
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().configuration().sources()->size() == 2; }));
        ASSERT_TRUE(win.idle());
        click(win.w().reload_button);
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().configuration().sources()->size() == 3; }));
        ASSERT_TRUE(win.idle());
        EXPECT_TRUE(win.try_close());
    }
}

TEST(MainWindow, AnExportIntoANamedPipeNeverHoldsUpTheWindow) {
    using namespace std::chrono_literals;
    Window win;
    ASSERT_TRUE(win.ready());
    vuq_roraravu_test::TempDir dir;
    const auto pipe = dir.path() / "pipe.config";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto& errors = win.m().error_dialog();

    // The window's longest pause, on the GUI thread's own time (a loaded machine's waits for a
    // processor left out), is bounded at 1 s: an export that waited for the pipe would hold it
    // until a reader came, a minute.
    //
    // Nobody reads the pipe: the export fails at once and says why. (A reader turns up after a
    // minute unless the failure was shown by then, so that an export waiting for one cannot wait
    // for ever; it comes late enough that a slow machine's export job still finds nobody.) The
    // file is written in a background job, and the window never waits for it.
    std::atomic<bool> failure_shown{false};
    std::thread late_reader([&] {
        for (auto come = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < come;) {
            if (failure_shown) return;
            std::this_thread::sleep_for(20ms);
        }
        const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[4096];
        for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
            if (::read(fd, sink, sizeof sink) <= 0) std::this_thread::sleep_for(10ms);
        }
        ::close(fd);
    });
    {
        vuq_roraravu_test::LoopWatch watch;
        win.send(UIModelMsg::ExportConfiguration{pipe});
        const bool shown = vuq_ui_test::run_until([&] { return gtk_widget_get_visible(errors.widget()); }, 55s);
        failure_shown = shown;
        EXPECT_LT(watch.longest_pause(), 1s);
        late_reader.join();
        ASSERT_TRUE(shown);
    }
    EXPECT_EQ(errors.model().title(), "Export configuration error");
    EXPECT_NE(errors.model().error_text().find("Cannot export configuration file"), std::string::npos);
    EXPECT_NE(errors.model().error_text().find("Nobody reads from the FIFO"), std::string::npos)
        << errors.model().error_text();
    click(errors.model().widgets().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(errors.widget()); }));

    // A reader that is slow to take the data: the pipe is full when the export comes, and stays
    // so for 2 s. The window goes on meanwhile, and the configuration follows what was there.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
    ::close(filler);
    std::string received;
    std::thread slow_reader([&] {
        std::this_thread::sleep_for(2s);
        char chunk[4096];
        for (auto end = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < end && !received.ends_with("\n}");) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            if (n > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        ::close(reader);
    });
    {
        vuq_roraravu_test::LoopWatch watch;
        win.send(UIModelMsg::ExportConfiguration{pipe});
        const bool toast = vuq_ui_test::run_until(
            [&] { return shows_label(GTK_WIDGET(win.w().toast_overlay), "Configuration exported successfully"); }, 60s);
        EXPECT_LT(watch.longest_pause(), 1s);
        slow_reader.join();
        ASSERT_TRUE(toast);
    }
    ASSERT_GT(received.size(), filled);
    EXPECT_EQ(received.substr(0, filled), std::string(filled, 'x'));
    EXPECT_TRUE(received.substr(filled).starts_with("{\n  \"version4\": {")) << received.substr(filled);
}

TEST(MainWindow, TheOutputSettingsShowTheLoadedValuesAndAreSavedThroughTheService) {
    {
        Window win;
        ASSERT_TRUE(win.ready());
        const auto& out = win.m().output_element().model().widgets();
        // The output settings sit in the right column of the overview.
        EXPECT_TRUE(gtk_widget_is_ancestor(win.m().output_element().widget(), win.w().output_column));
        // A fresh user's configuration names no location: the row shows the record sink's default,
        // which the start-up checks handed over, and the configuration stays without one.
        EXPECT_EQ(win.m().configuration().record_file_properties()->find("location"), nullptr);
        const auto& sink = win.m().output_element().model().sink_description();
        ASSERT_TRUE(sink.has_value());
        EXPECT_EQ((*sink)->spec.key.as_str(), "vuqsplitsink");
        std::optional<std::string> sink_location;
        for (const auto& property : (*sink)->property_descriptions) {
            if (property.spec.key.as_str() == "location") {
                sink_location = v4::property::try_into<std::optional<std::string>>(property.spec.type_.default_value())
                                    .value_or(std::nullopt);
            }
        }
        ASSERT_TRUE(sink_location.has_value());
        EXPECT_FALSE(sink_location->empty());
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(out.location)), *sink_location);

        gtk_editable_set_text(GTK_EDITABLE(out.location), "/tmp/vuq test/{Y}-{m}.mkv");
        gtk_spin_button_set_value(out.max_size_time, 15);
        // The edits' messages have been handled.
        ASSERT_TRUE(vuq_ui_test::run_until_settled());
        EXPECT_FALSE(win.saved());
        ASSERT_TRUE(win.idle());
        click(win.w().save_button);
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.saved(); }));
        const auto saved_file = service_configuration_file();
        ASSERT_TRUE(saved_file.has_value());
        auto stored = Configuration::load(*saved_file);
        ASSERT_TRUE(stored.has_value());
        const auto data = roraravu_common::configuration::cnf::upgrade(*stored);
        ASSERT_NE(data.record_file_properties.find("location"), nullptr);
        EXPECT_EQ(*data.record_file_properties.find("location"),
                  Property::string(std::string("/tmp/vuq test/{Y}-{m}.mkv")));
        ASSERT_NE(data.record_file_properties.find("max-size-time"), nullptr);
        EXPECT_EQ(*data.record_file_properties.find("max-size-time"), Property::u64(15));
        EXPECT_TRUE(win.try_close());
    }
    // The next window shows what was saved; an import replaces it in the widgets too.
    Window win;
    ASSERT_TRUE(win.ready());
    const auto& out = win.m().output_element().model().widgets();
    // What the load sent on to the output settings has been handled.
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(out.location)), "/tmp/vuq test/{Y}-{m}.mkv");
    EXPECT_EQ(gtk_spin_button_get_value(out.max_size_time), 15);
    win.import_fixture();
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    const auto fixture = roraravu_common::configuration::cnf::upgrade(*Configuration::load(kFixture));
    EXPECT_EQ(*win.m().configuration().record_file_properties(), fixture.record_file_properties);
    if (const Property* location = fixture.record_file_properties.find("location")) {
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(out.location)),
                  v4::property::try_into<std::optional<std::string>>(*location).value_or(""));
    }
}

// When closing asks, and what the answers do.
TEST(MainWindow, ClosingAsksExactlyWhenTheConfigurationDiffersFromTheSavedOne) {
    struct Case {
        const char* name;
        std::function<void(Window&)> before;  // from a loaded window
        bool asks;
    };
    const std::vector<Case> cases = {
        {"after load", [](Window&) {}, false},
        {"after import", [](Window& w) { w.import_fixture(); }, true},
        {"after import and Save while the service is busy",
         [](Window& w) {
             w.import_fixture();
             ASSERT_FALSE(w.saved());
             ASSERT_TRUE(w.idle());
             // Another task holds the service.
             auto held = vuq_roraravu::roraravuservice::shared_service().take_process_io();
             ASSERT_TRUE(held && *held);
             click(w.w().save_button);
             ASSERT_TRUE(vuq_ui_test::run_until([&] {
                 return shows_label(GTK_WIDGET(w.w().toast_overlay),
                                    "The recording service is busy with another request: nothing was done. Please "
                                    "try again.");
             }));
             vuq_roraravu::roraravuservice::shared_service().return_process_io(std::move(**held));
         },
         true},
        {"after import and save",
         [](Window& w) {
             w.import_fixture();
             ASSERT_TRUE(w.idle());
             click(w.w().save_button);
             ASSERT_TRUE(vuq_ui_test::run_until([&] { return w.saved(); }));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        ASSERT_TRUE(win.ready());
        c.before(win);
        EXPECT_EQ(!win.try_close(), c.asks);
    }
}

TEST(MainWindow, TheSaveChangesDialogCancelsDiscardsOrSavesAndCloses) {
    {
        // Never loaded: the window holds the default configuration and no saved one, so it asks;
        // once loaded, it closes without asking.
        Window win;
        EXPECT_FALSE(win.try_close());
        win.answer_save_changes("_Cancel");
        ASSERT_TRUE(win.ready());
        EXPECT_TRUE(win.try_close());
    }
    Window win;
    ASSERT_TRUE(win.ready());
    auto fixture = Configuration::load(kFixture);
    ASSERT_TRUE(fixture.has_value());
    v4::cnf::ConfigurationData one = roraravu_common::configuration::cnf::upgrade(*fixture);
    one.sources.resize(1);
    vuq_roraravu_test::TempDir dir;
    ASSERT_TRUE(Configuration(one).save(dir.path() / "one.config").has_value());
    win.send(UIModelMsg::ImportConfiguration{dir.path() / "one.config"});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().configuration().sources()->size() == 1; }));
    ASSERT_TRUE(win.idle());

    // Cancel, and Escape (the dialog's close response), keep the window open.
    EXPECT_FALSE(win.try_close());
    win.answer_save_changes("_Cancel");
    vuq_ui_test::run_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win.window())));
    EXPECT_FALSE(win.try_close());
    gtk_window_close(GTK_WINDOW(win.w().save_changes_dialog));
    vuq_ui_test::run_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win.window())));

    // Save saves through the service, then closes.
    EXPECT_FALSE(win.try_close());
    win.answer_save_changes("_Save");
    ASSERT_TRUE(win.closed());
    ASSERT_TRUE(win.idle());
    const auto saved_file = service_configuration_file();
    ASSERT_TRUE(saved_file.has_value());
    auto stored = Configuration::load(*saved_file);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(roraravu_common::configuration::cnf::upgrade(*stored).sources.size(), 1u);
}

TEST(MainWindow, AFailedFirstLoadIsShownAndTheWindowGoesOnAskingBeforeItCloses) {
    // The service cannot read its configuration file.
    vuq_roraravu_test::FrontEnd::get();
    const auto stored = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "vuqroraravuservice" /
                        "vuq_roraravu_service.json";
    std::filesystem::create_directories(stored.parent_path());
    vuq_roraravu_test::write_file(stored, "{ not json");
    Window win;
    const auto& errors = win.m().error_dialog();
    GtkWidget* dialog = errors.widget();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(dialog); }, std::chrono::seconds(60)));
    EXPECT_TRUE(win.m().initialized());
    EXPECT_FALSE(win.m().configuration_loaded());
    EXPECT_EQ(errors.model().title(), "Load configuration error");
    ASSERT_TRUE(errors.model().log_file().has_value());
    EXPECT_EQ(errors.model().log_file()->filename(), "vuq_roraravu_service.log");

    // Closing the error dialog lets the window go on with the default configuration.
    click(errors.model().widgets().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().configuration_loaded(); }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win.window())));
    EXPECT_TRUE(gtk_widget_get_visible(win.w().auto_start_button));
    // Nothing was ever loaded or saved: closing asks, even without an edit.
    EXPECT_FALSE(win.try_close());
    win.answer_save_changes("_Discard");
    EXPECT_TRUE(win.closed());
    // The service's file is left as it was.
    EXPECT_EQ(read_file(stored), "{ not json");
}

// Saving after a failed load replaced the stored file that could not be read, and kept no copy.
// The dialog now says that such a file is kept, and the service keeps it.
TEST(MainWindow, SavingAfterAFailedLoadKeepsTheUnreadableStoredFile) {
    vuq_roraravu_test::FrontEnd::get();
    const auto stored = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "vuqroraravuservice" /
                        "vuq_roraravu_service.json";
    std::filesystem::create_directories(stored.parent_path());
    const auto copies = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(stored.parent_path())) {
            if (entry.path().filename().native().starts_with("vuq_roraravu_service.json.unreadable-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    for (const auto& copy : copies()) std::filesystem::remove(copy);
    vuq_roraravu_test::write_file(stored, "{ not json");
    Window win;
    const auto& errors = win.m().error_dialog();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(errors.widget()); }, std::chrono::seconds(60)));
    click(errors.model().widgets().close_button);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return win.m().configuration_loaded(); }));

    EXPECT_FALSE(win.try_close());
    const std::string body = adw_message_dialog_get_body(win.w().save_changes_dialog);
    EXPECT_NE(body.find("“.unreadable-”"), std::string::npos) << body;
    win.answer_save_changes("_Save");
    EXPECT_TRUE(win.closed());
    EXPECT_TRUE(read_file(stored).starts_with("{\n  \"version4\": {"));
    const auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), "{ not json");
}

TEST(MainWindow, ACriticalStartUpErrorIsShownAndClosingItClosesTheWindow) {
    // A service that dies at its first command.
    vuq_roraravu_test::FrontEnd::get();
    vuq_roraravu::roraravuprocess::override_service_executable_path(VUQ_STANDIN_SERVICE);
    ::setenv("VUQ_STANDIN_MODE", "boom", 1);
    Window win;
    const auto& errors = win.m().error_dialog();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(errors.widget()); }, std::chrono::seconds(60)));
    EXPECT_EQ(errors.model().title(), "Critical initialization error");
    EXPECT_FALSE(win.m().initialized());
    EXPECT_FALSE(gtk_widget_get_visible(win.w().auto_start_button));
    click(errors.model().widgets().close_button);
    // No question about changes: the window never got going.
    EXPECT_TRUE(win.closed());
    EXPECT_FALSE(visible(win.w().save_changes_dialog));
}

// Applying an edit under the rule that only one source may carry a video encoder.
TEST(MainWindowModel, OnlyOneSourceKeepsAVideoEncoder) {
    using vuq_roraravu::configuration::cnf::SourceList;
    using vuq_roraravu::configuration::source::SourceHandle;
    using vuq_roraravu::configuration::source::SourceModel;
    using MediaType = v4::element_spec::MediaType;
    const auto element = vuq_roraravu_test::described;
    vuq_roraravu::ui::ELEMENT_DESCRIPTIONS.write({
        element("x264enc", MediaType::ENCODER | MediaType::MEDIA_VIDEO),
        element("pngenc", MediaType::ENCODER | MediaType::MEDIA_IMAGE),
        element("opusenc", MediaType::ENCODER | MediaType::MEDIA_AUDIO),
    });
    auto source = [](const char* key, const char* encoder) {
        v4::source::Source made;
        made.key = key;
        v4::source::Pad pad;
        pad.name = "src";
        if (encoder != nullptr) pad.encoder = v4::encoder::Encoder{encoder, {}, {}};
        made.pads.push_back(std::move(pad));
        return made;
    };
    // Sources are named "<key>" and hold the encoder of the table; the list starts as
    // screen:x264enc, mic:opusenc, cam:pngenc, raw:none.
    struct Case {
        const char* name;
        int edited;  // index into the list, -1 for a new source
        v4::source::Source applied;
        std::vector<std::string> expected;  // "key:encoder" in list order
    };
    const std::vector<Case> cases = {
        {"new video source: the other video sources go, the new one is appended", -1, source("new", "x264enc"),
         {"mic:opusenc", "raw:", "new:x264enc"}},
        {"new audio source: nothing goes", -1, source("new", "opusenc"),
         {"screen:x264enc", "mic:opusenc", "cam:pngenc", "raw:", "new:opusenc"}},
        {"edited video source: it stays at its place, the other goes", 0, source("screen", "pngenc"),
         {"screen:pngenc", "mic:opusenc", "raw:"}},
        {"audio source edited to video: it stays, the others go", 1, source("mic", "x264enc"),
         {"mic:x264enc", "raw:"}},
        {"edited video source without encoder now: nothing goes", 2, source("cam", nullptr),
         {"screen:x264enc", "mic:opusenc", "cam:", "raw:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceList list;
        for (auto [key, encoder] : std::vector<std::pair<const char*, const char*>>{
                 {"screen", "x264enc"}, {"mic", "opusenc"}, {"cam", "pngenc"}, {"raw", nullptr}}) {
            list.push_back(std::make_shared<SourceModel>(
                vuq_roraravu::configuration::source::from_common_source(source(key, encoder))));
        }
        SourceHandle edited = c.edited >= 0 ? list[static_cast<std::size_t>(c.edited)] : SourceHandle();
        model::add_or_change_source(list, edited, c.applied);
        std::vector<std::string> got;
        for (const auto& s : list) {
            got.push_back(s->key + ":" + (s->pads[0].encoder ? s->pads[0].encoder->key : std::string()));
        }
        EXPECT_EQ(got, c.expected);
        if (edited) {
            EXPECT_EQ(*edited, vuq_roraravu::configuration::source::from_common_source(c.applied));
        }
    }
}

}  // namespace

namespace {

std::string entry_text(AdwEntryRow* row) { return gtk_editable_get_text(GTK_EDITABLE(row)); }

TEST(PreferencesWindow, OpensFromTheMenuAppliesEachEditAndIsWrittenWhenTheRunEnds) {
    namespace prefs = vuq_roraravu::ui::preferences_window;
    vuq_roraravu_test::FrontEnd::get();
    const auto file = prefs::data::version_manager::preferences_file();
    {
        // A window that gets ready first, so the start-up checks do not meet an ended child.
        Window win;
        ASSERT_TRUE(win.ready());
        const auto& preferences = win.m().preferences_window();
        GtkWindow* window = GTK_WINDOW(preferences.root());
        const auto& rows = preferences.model().widgets();

        ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(win.window()), "win.preferences", nullptr));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
        EXPECT_EQ(gtk_window_get_transient_for(window), win.window());
        EXPECT_EQ(entry_text(rows.gst_debug), "");
        EXPECT_EQ(entry_text(rows.g_debug), "");
        EXPECT_EQ(entry_text(rows.g_messages_debug), "");
        EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(rows.gst_debug)), "Debug");
        EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(rows.g_messages_debug)), "Messages debug");

        // Every change is taken and applied at once: the service children get it.
        gtk_editable_set_text(GTK_EDITABLE(rows.gst_debug), "3");
        gtk_editable_set_text(GTK_EDITABLE(rows.g_messages_debug), "all");
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return preferences.model().preferences()->g_debug_message == "all"; }));
        EXPECT_EQ(preferences.model().preferences()->gst_debug, "3");
        EXPECT_EQ(vuq_roraravu::misc::service_debug_settings().gst_debug, "3");
        EXPECT_EQ(vuq_roraravu::misc::service_debug_settings().g_messages_debug, "all");
        gtk_editable_set_text(GTK_EDITABLE(rows.g_messages_debug), "");
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return preferences.model().preferences()->g_debug_message.empty(); }));

        // Closing hides; the next opening shows what was typed, though nothing is written yet.
        gtk_window_close(window);
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
        EXPECT_FALSE(std::filesystem::exists(file));
        ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(win.window()), "win.preferences", nullptr));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
        EXPECT_EQ(entry_text(rows.gst_debug), "3");
        EXPECT_EQ(entry_text(rows.g_messages_debug), "");
        gtk_window_close(window);

        // The main window's size goes into the preferences when it closes.
        ASSERT_TRUE(win.idle());
        EXPECT_TRUE(win.try_close());
        EXPECT_EQ(preferences.model().preferences()->window_size.width, 1000);
        EXPECT_EQ(preferences.model().preferences()->window_size.height, 800);
    }
    // The run is over (the components are gone, their last background jobs done): the file holds
    // the values.
    ASSERT_TRUE(ui::wait_for_blocking_jobs(std::chrono::seconds(60)));
    const std::string written = read_file(file);
    EXPECT_NE(written.find("\"gstDebug\": \"3\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"width\": 1000"), std::string::npos) << written;

    // The next window opens at the size the file holds.
    vuq_roraravu_test::write_file(file, R"({"version2": {"windowSize": {"width": 900, "height": 700}}})");
    Window next;
    int width = 0, height = 0;
    gtk_window_get_default_size(next.window(), &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 700);
    ASSERT_TRUE(next.ready());
}

TEST(AboutWindow, TheTermsBecomePangoMarkupAndUnknownTagsAreRefused) {
    namespace about = vuq_roraravu::ui::about;
    const auto converted = about::html_to_pango(about::markdown_to_html("# Title\n\nSome *soft* and **strong** `code`, "
                                                           "a [link](https://x.org/?a=1&b=2).\n\n- one\n- two\n"));
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(*converted,
              "<span weight=\"bold\" size=\"xx-large\">Title</span>\n\nSome <i>soft</i> and <b>strong</b> <tt>code</tt>, "
              "a <a href=\"https://x.org/?a=1&amp;b=2\">link</a>.\n\n• one\n• two");
    // The writer's line ends inside a paragraph, a heading or a list item are soft: spaces. Hard
    // breaks, blocks and list items make the lines; code blocks keep theirs.
    struct Case {
        const char* markdown;
        const char* markup;
    };
    const Case cases[] = {
        {"Some text and\nmore *soft*\n**bold** text\n", "Some text and more <i>soft</i> <b>bold</b> text"},
        {"a hard  \nbreak\n", "a hard\nbreak"},
        {"A long\nheading\n===\n", "<span weight=\"bold\" size=\"xx-large\">A long heading</span>"},
        {"- one\n- two\nlines\n\n> quoted\n> text\n", "• one\n• two lines\n\nquoted text"},
        {"- loose\n\n- items\n", "• loose\n\n• items"},
        {"```\ncode\nlines\n```\n", "<tt>code\nlines</tt>"},
    };
    for (const auto& c : cases) {
        const auto markup = about::html_to_pango(about::markdown_to_html(c.markdown));
        ASSERT_TRUE(markup.has_value()) << c.markdown;
        EXPECT_EQ(*markup, c.markup) << c.markdown;
    }
    const auto refused = about::html_to_pango("<p>a <img src=\"x.png\"> b</p>");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().full_text(), "Unsupported HTML tag <img>");
    // The program's own terms convert, and Pango reads the result.
    const auto terms = about::terms_markup();
    ASSERT_TRUE(terms.has_value());
    EXPECT_TRUE(pango_parse_markup(terms->c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(terms->find("and writes them to files on <b>your</b> computer only."), std::string::npos) << *terms;
}

}  // namespace
