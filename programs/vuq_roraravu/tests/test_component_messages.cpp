// The message types of the components: the diagnostic text the component layer writes into its
// trace of each update, and the shapes later components rely on (a variant converts to its
// message type, a service task's reply as command output makes a component).

#include "roraravuservice/roraravuservice.hpp"
#include "ui/messages/devices_worker.hpp"
#include "ui/messages/error_dialog.hpp"
#include "ui/messages/init_dialog.hpp"
#include "ui/messages/output_element.hpp"
#include "ui/messages/preferences_window.hpp"
#include "ui/messages/source_edit.hpp"
#include "ui/messages/source_probe.hpp"
#include "ui/messages/test_dialog.hpp"
#include "ui/messages/ui_model.hpp"
#include "vuq_investigator/create_report_dialog/messages.hpp"
#include "vuq_investigator/problem_report_dialog/messages.hpp"
#include "vuq_ui_components/factory.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/messages.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <regex>

namespace {

namespace ui = vuq_roraravu::ui;
namespace v4 = roraravu_common::configuration::version4;
namespace vc = vuq_ui_components;
using ui::model::UIModelMsg;
using vuq_base::DebugNode;

// A row that only exists to have a position.
struct RowMsg {
    // The macros give RowMsg one unit variant; Row never acts on it.
    VUQ_UNIT_VARIANT(Nothing);
    VUQ_MESSAGE_TYPE(RowMsg, Nothing)
};
// A minimal factory child whose constructor takes a DynamicIndex. It exists so that
// FactoryVecDeque can hand out positions for the messages below.
class Row {
public:
    using Init = int;
    using Input = RowMsg;
    using Output = vc::NoMessage;
    using CommandOutput = vc::NoMessage;
    using Root = GtkLabel;
    static constexpr std::string_view type_path = "test::Row";
    static GtkLabel* init_root() { return GTK_LABEL(gtk_label_new("")); }
    Row(int, const vc::DynamicIndex&, GtkLabel*, const vc::ComponentSender<Row>&) {}
    void update(RowMsg, const vc::ComponentSender<Row>&) {}
};

// A component whose background tasks talk to the service.
class Asker {
public:
    using Init = int;
    using Input = UIModelMsg;
    using Output = vc::NoMessage;
    using CommandOutput = ui::Reply<ui::devices_worker::DeviceWorkerCmd>;
    static constexpr std::string_view type_path = "test::Asker";
};
// Checked only at compile time. A type with just these aliases and type_path satisfies Component,
// with a service task's Reply as its command output, so no constructor or update is needed for the
// concept.
static_assert(vc::Component<Asker>);

// Finds each message type's debug_node through argument-dependent lookup and returns the node
// rendered as text.
std::string text(const auto& message) { return debug_node(message).text(); }

// Sets only the key, media type and long name; every other field keeps its default. Both tests
// below compare just the rendered prefix that these fields decide.
v4::element_spec::Spec sink_spec() {
    v4::element_spec::Spec spec;
    spec.key = v4::element_spec::Key("vuqsplitsink");
    spec.media_type = v4::element_spec::MediaType::SINK;
    spec.longname = "Split sink";
    return spec;
}

}  // namespace

TEST(ComponentMessages, PrintTheirVariantsWithTheirPayloads) {
    vuq_roraravu_test::FrontEnd::get();
    // g_object_ref_sink takes ownership of the box's floating reference, so it lives until the
    // unref at the end while the rows sit inside it.
    GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    vc::FactoryVecDeque<Row> rows(vc::containers::box(GTK_BOX(box)));
    for (int i = 0; i < 4; ++i) rows.push_back(i);
    // The four rows are built from 0 to 3, and this index renders as "DynamicIndex { inner: 3 }"
    // in the expectations.
    const vc::DynamicIndex third = rows.index_of(3);

    // The window is made only for the WidgetRef case, which renders as the widget's type name.
    GtkWidget* window = gtk_window_new();
    v4::property::Properties bitrate;
    bitrate.insert("bitrate", v4::property::Property::u32(8000));
    v4::source::Source source;
    source.key = "ximagesrc";
    // The chain prints outermost first: the added context, then the original error.
    const vuq_base::Error error = vuq_base::Error("No such file").context("Cannot open file /x.mkv");
    using ui::test_dialog::file_factory::FileEvent;
    using ui::test_dialog::file_factory::FileEventKind;

    // Each pair holds the rendered text and what it must equal. Unit variants print by name,
    // payloads in parentheses, strings quoted with inner quotes escaped, optionals as Some or
    // None, and records in braces with their field names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Unit variants.
        {text(UIModelMsg{UIModelMsg::OpenPreferences{}}), "OpenPreferences"},
        {text(ui::source_probe::step_factory::StepFactoryInput{ui::source_probe::step_factory::StepFactoryInput::Run{}}),
         "Run"},
        // A tuple variant with a row's position, alone and as the output of a child.
        {text(ui::sources::SourcesOutput{ui::sources::SourcesOutput::Edit{third}}), "Edit(DynamicIndex { inner: 3 })"},
        {text(UIModelMsg{UIModelMsg::Sources{ui::sources::SourcesOutput::Remove{third}}}),
         "Sources(Remove(DynamicIndex { inner: 3 }))"},
        {text(ui::sources::SourcesMsg{ui::sources::SourcesMsg::PrivateMessage{ui::sources::SourcesPrivateMsg::Remove{third}}}),
         "PrivateMessage(Remove(DynamicIndex { inner: 3 }))"},
        {text(vc::third_party_licenses_dialog::ThirdPartyLicensesComponentMsg{
             vc::third_party_licenses_dialog::ThirdPartyLicensesComponentMsg::Switch{third}}),
         "Switch(DynamicIndex { inner: 3 })"},
        // Texts in quotes, escaped.
        {text(ui::preferences_window::PreferencesWindowMsg{ui::preferences_window::PreferencesWindowMsg::PrivateMessage{
             ui::preferences_window::PreferencesWindowPrivateMsg::GstDebug{"3,GST_PAD:5"}}}),
         "PrivateMessage(GstDebug(\"3,GST_PAD:5\"))"},
        {text(ui::error_dialog::ErrorDialogMsg{ui::error_dialog::ErrorDialogMsg::SetTitle{"Say \"hi\""}}),
         "SetTitle(\"Say \\\"hi\\\"\")"},
        // An optional path and an error with its chain.
        {text(ui::error_dialog::ErrorDialogMsg{ui::error_dialog::ErrorDialogMsg::ShowError{"/run/0_background_service/x.log", error}}),
         "ShowError(Some(\"/run/0_background_service/x.log\"), Error { chain: [\"Cannot open file /x.mkv\", \"No such file\"] })"},
        {text(UIModelMsg{UIModelMsg::InitializationMsg{ui::model::InitializationResult::Error{std::nullopt, error}}}),
         "InitializationMsg(Error(None, Error { chain: [\"Cannot open file /x.mkv\", \"No such file\"] }))"},
        {text(UIModelMsg{UIModelMsg::InitializationMsg{ui::model::InitializationResult::Done{}}}), "InitializationMsg(Done)"},
        // Several payloads, numbers and flags.
        {text(ui::source_probe::step_factory::StepFactoryOutput{ui::source_probe::step_factory::StepFactoryOutput::Finished{2, false}}),
         "Finished(2, false)"},
        {text(UIModelMsg{UIModelMsg::ChangeToPageOverview{ui::model::StackTransition::SlideRight}}),
         "ChangeToPageOverview(SlideRight)"},
        // A record inside a list, and the configuration types as their own text.
        {text(ui::prop_menu_btn::PropMenuBtnMsg{ui::prop_menu_btn::PropMenuBtnMsg::Set{{{"High", bitrate}}}}),
         "Set([Entry { name: \"High\", properties: Properties({Key(\"bitrate\"): U32(8000)}) }])"},
        {text(ui::test_dialog::TestDialogMsg{ui::test_dialog::TestDialogMsg::Start{ui::Configuration()}}),
         "Start(Version4(ConfigurationData { sources: [], record_file_properties: Properties({}) }))"},
        {text(ui::source_edit::SourceEditMsg{ui::source_edit::SourceEditMsg::Edit{true, source}}),
         "Edit(true, Source { key: Key(\"ximagesrc\"), properties: Properties({}), pads: [] })"},
        {text(ui::encoder_chooser_dialog::EncoderChooserDialogMsg{ui::encoder_chooser_dialog::EncoderChooserDialogMsg::UpdateFilter{
             v4::element_spec::MediaType::ENCODER | v4::element_spec::MediaType::MEDIA_VIDEO}}),
         "UpdateFilter(MediaType(ENCODER | MEDIA_VIDEO))"},
        {text(ui::encoder_chooser_dialog::EncoderChooserDialogOutput{
             ui::encoder_chooser_dialog::EncoderChooserDialogOutput::Ok{v4::element_spec::Key("x264enc")}}),
         "Ok(Key(\"x264enc\"))"},
        // Outputs nested in the private messages of their launchers.
        {text(ui::source_edit::SourceEditMsg{ui::source_edit::SourceEditMsg::PrivateMessage{
             ui::source_edit::SourceEditPrivateMsg::PadFactoryMsg{ui::source_edit::pad_factory::PadFactoryOutput::NowReady{}}}}),
         "PrivateMessage(PadFactoryMsg(NowReady))"},
        {text(ui::source_edit::pad_factory::PadFactoryInput{ui::source_edit::pad_factory::PadFactoryInput::PrivateMessage{
             ui::source_edit::pad_factory::PadFactoryPrivateMsg::AdvancedEncoderDialogMsg{
                 ui::advanced_encoder_dialog::AdvancedEncoderDialogOutput::EncoderChanged{bitrate, v4::capability::Capability()}}}}),
         "PrivateMessage(AdvancedEncoderDialogMsg(EncoderChanged(Properties({Key(\"bitrate\"): U32(8000)}), Any)))"},
        // Results of background tasks.
        {text(ui::model::UIModelCmd{ui::model::UIModelCmd::SaveConfiguration{
             ui::Reply<vuq_base::Result<void>>::Answered{{}, "/run/0_background_service/vuq_roraravu_service.log"}}}),
         "SaveConfiguration(Answered(Ok(()), \"/run/0_background_service/vuq_roraravu_service.log\"))"},
        {text(ui::init_dialog::InitDialogCmd{ui::init_dialog::InitDialogCmd::GetAutoStartState{vuq_base::fail("Unexpected reply")}}),
         "GetAutoStartState(Err(Error { chain: [\"Unexpected reply\"] }))"},
        {text(ui::test_dialog::TestDialogCmd{ui::test_dialog::TestDialogCmd::Stopped{std::vector<std::string>{"/v/a.mkv", "/v/a_1.mkv"}}}),
         "Stopped(Ok([\"/v/a.mkv\", \"/v/a_1.mkv\"]))"},
        {text(vuq_investigator::create_report_dialog::CreateReportDialogCmd{{}}), "Ok(())"},
        // A file event of the recorded-file rows.
        {text(ui::test_dialog::file_factory::FileFactoryMsg{ui::test_dialog::file_factory::FileFactoryMsg::PrivateMessage{
             ui::test_dialog::file_factory::FileFactoryPrivateMsg::WatcherEvent{FileEvent{FileEventKind::ModifyName, {"/v/a.mkv"}, 7}}}}),
         "PrivateMessage(WatcherEvent(FileEvent { kind: Modify(Name), paths: [\"/v/a.mkv\"], tracker: Some(7) }))"},
        // A widget handed to a report dialog.
        {text(vuq_investigator::create_report_dialog::CreateReportDialogMsg{
             vuq_investigator::create_report_dialog::CreateReportDialogMsg::Present{vc::WidgetRef(window)}}),
         "Present(Widget { type: GtkWindow })"},
    };
    // The cases are all compared, not stopped at the first mismatch, so one run reports every
    // wrong rendering.
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);

    // The rows are cleared while the box is still alive, and only then is the box's last reference
    // dropped.
    gtk_window_destroy(GTK_WINDOW(window));
    rows.clear();
    g_object_unref(box);
}

TEST(ComponentMessages, DescriptionsPrintAsTheirHandlesAroundTheirData) {
    vuq_roraravu_test::FrontEnd::get();
    using ui::output_element::OutputElementMsg;
    const auto sink = ui::ElementDescription::from_spec(sink_spec());
    // rfind at position 0 returning 0 means the text starts with the given prefix; the remaining
    // fields of the description are not pinned.
    EXPECT_EQ(text(OutputElementMsg{OutputElementMsg::SetSinkDescription{sink}}).rfind(
                  "SetSinkDescription(ElementDescription(ElementData { spec: Spec { key: Key(\"vuqsplitsink\"), "
                  "media_type: MediaType(SINK), longname: \"Split sink\"",
                  0),
              0u);

    roraravu_common::protocol::device_spec::Spec device;
    device.name = "Screen 0";
    device.element_spec = sink_spec();
    using ui::source_chooser_dialog::SourceChooserDialogOutput;
    v4::source::Source source;
    source.key = "ximagesrc";
    const std::string chosen =
        text(SourceChooserDialogOutput{SourceChooserDialogOutput::Ok{source, ui::DeviceDescription(device)}});
    EXPECT_EQ(chosen.rfind("Ok(Source { key: Key(\"ximagesrc\"), properties: Properties({}), pads: [] }, "
                           "Some(DeviceDescription(DeviceData { spec: Spec { name: \"Screen 0\", ",
                           0),
              0u)
        << chosen;
    // A missing device description prints as None, and with nothing left unpinned the whole text
    // is compared.
    EXPECT_EQ(text(SourceChooserDialogOutput{SourceChooserDialogOutput::Ok{source, std::nullopt}}),
              "Ok(Source { key: Key(\"ximagesrc\"), properties: Properties({}), pads: [] }, None)");
}

TEST(ComponentMessages, AServiceTasksReplyPrintsWhatBecameOfItsRequests) {
    vuq_roraravu_test::FrontEnd::get();
    vuq_roraravu::roraravuservice::RoraravuService service("background_service");
    using R = ui::Reply<ui::devices_worker::DeviceWorkerCmd>;
    // with_service runs the lambda against the service and wraps its result as Answered, together
    // with the path of the service's log.
    const R answered = vuq_roraravu::roraravuservice::with_service(
        service, std::nullopt, [](ui::RoraravuProcessIO&, ui::Limit) {
            return ui::devices_worker::DeviceWorkerCmd{
                ui::devices_worker::DeviceWorkerCmd::Devices{std::vector<ui::DeviceDescription>{}}};
        });
    const std::string printed = text(answered);
    // The regex accepts any folder before the run directory and any number before
    // "_background_service", since both differ between runs.
    EXPECT_TRUE(std::regex_match(printed, std::regex(R"(Answered\(Devices\(Ok\(\[\]\)\), ".*/)"
                                                     R"(\d+_background_service/vuq_roraravu_service\.log"\))")))
        << printed;
    // Busy and NotStarted are the other outcomes of a reply; NotStarted carries the error chain.
    EXPECT_EQ(text(R{R::Busy{}}), "Busy");
    EXPECT_EQ(text(R{R::NotStarted{vuq_base::Error("Cannot start subprocess vuq_roraravu_service")}}),
              "NotStarted(Error { chain: [\"Cannot start subprocess vuq_roraravu_service\"] })");
}

TEST(ComponentMessages, AreBuiltFromAVariantAndVisited) {
    // What every update does: build the message from its variant, then take it apart again.
    UIModelMsg message = UIModelMsg::LoadConfiguration{true};
    EXPECT_TRUE(message.is<UIModelMsg::LoadConfiguration>());
    std::string seen;
    std::move(message).visit(vc::Overloaded{
        [&](UIModelMsg::LoadConfiguration load) { seen = load.flag ? "reload" : "load"; },
        [&](auto&& other) { seen = std::string(std::remove_cvref_t<decltype(other)>::variant_name); },
    });
    EXPECT_EQ(seen, "reload");
    // Reassigning gives the moved-from message a new value. The const visit leaves it intact for
    // the get_if checks, which return a pointer only for the alternative actually held.
    message = UIModelMsg::Close{};
    message.visit([&](const auto& v) { seen = std::string(v.variant_name); });
    EXPECT_EQ(seen, "Close");
    ASSERT_NE(message.get_if<UIModelMsg::Close>(), nullptr);
    EXPECT_EQ(message.get_if<UIModelMsg::Sources>(), nullptr);
}
