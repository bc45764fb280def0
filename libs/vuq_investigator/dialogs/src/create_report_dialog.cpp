/*
 * Builds and drives the create report dialog: one window holding a stack of four pages (start,
 * progress, success, error) and a native save dialog whose accepted path comes back as a
 * CreateReport message. The rows and the save dialog only post private messages. update turns
 * those messages into page switches, a save prompt or a background archive job. update_cmd maps
 * the job's result to the success or error page by posting SwitchForwardTo back into the queue.
 * report_file_ is the shared state: Present resets it to the default name, a chosen path replaces
 * it, and the save prompt, the success text and the folder opener read it.
 */
#include "vuq_investigator/create_report_dialog/create_report_dialog.hpp"

#include "report_dialog_widgets.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_investigator/proc_dir.hpp"
#include "vuq_ui_components/keys.hpp"
#include "vuq_ui_components/open_file.hpp"

namespace vuq_investigator::create_report_dialog {

namespace {

namespace w = report_dialog::widgets;
namespace nd = vuq_ui_components::native_dialogs;
using report_dialog::Kind;
using Sender = vuq_ui_components::ComponentSender<CreateReportDialog>;

constexpr Kind kKind = Kind::Create;
// Log target of the warning written when the report's folder cannot be opened.
constexpr std::string_view kWidgetTarget = "vuq_investigator::create_report_dialog::widget";

// Wraps a private message in the public input type, since the component's input queue only takes
// CreateReportDialogMsg.
CreateReportDialogMsg own(CreateReportDialogPrivateMsg msg) { return CreateReportDialogMsg::PrivateMessage{std::move(msg)}; }

// Builds a row callback that may fire any number of times: the message is captured once and a copy
// of it goes into each send, and the input sender is held by value inside the callback.
std::function<void()> posts(const Sender& sender, CreateReportDialogPrivateMsg msg) {
    return [to = sender.input_sender(), msg = std::move(msg)] { to.send(own(msg)); };
}

}  // namespace

AdwWindow* CreateReportDialog::init_root() { return ADW_WINDOW(adw_window_new()); }

CreateReportDialog::CreateReportDialog(Init init, AdwWindow* root, const Sender& sender)
    : app_name_(init.app_name), binary_name_(init.binary_name) {
    using P = CreateReportDialogPrivateMsg;
    widgets_.window = root;
    widgets_.stack = w::build_frame(root, kKind, 340);

    widgets_.start_page = w::status_page(w::text(kKind, nullptr),
                                         report_dialog::markup_escaped(w::text(kKind, "file-description")));
    widgets_.choose_file_row =
        w::action_row(w::text(kKind, "btn-choose-file"), w::Icon::Suffix, "right-large", posts(sender, P::OpenFileChooser{}));
    w::add_rows(widgets_.start_page, {widgets_.choose_file_row});

    widgets_.progress_page = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(widgets_.progress_page, GTK_ALIGN_CENTER);
    widgets_.spinner = GTK_SPINNER(gtk_spinner_new());
    gtk_spinner_set_spinning(widgets_.spinner, TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(widgets_.spinner), 32, 32);
    gtk_box_append(GTK_BOX(widgets_.progress_page), GTK_WIDGET(widgets_.spinner));
    GtkWidget* creating = gtk_label_new(w::text(kKind, "progress-description").c_str());
    gtk_widget_add_css_class(creating, "title-2");
    gtk_box_append(GTK_BOX(widgets_.progress_page), creating);

    // The success text is built here with an empty file name only so the page has a description;
    // CreateReport rewrites it with the chosen path before the job starts.
    widgets_.success_page = w::status_page(w::text(kKind, "success-title"),
                                           report_dialog::success_markup(kKind, "", app_name_), "success");
    widgets_.open_directory_row =
        w::action_row(w::text(kKind, "btn-open-directory"), w::Icon::None, nullptr, posts(sender, P::OpenDirectory{}));
    w::add_rows(widgets_.success_page, {widgets_.open_directory_row});

    // The title is set once; the description stays empty until update_cmd fills it with the
    // failing job's error.
    widgets_.error_page = w::status_page(w::text(kKind, "error-title"), "", "error");
    widgets_.choose_other_file_row = w::action_row(w::text(kKind, "btn-choose-other-file"), w::Icon::Suffix,
                                                   "right-large", posts(sender, P::OpenFileChooser{}));
    w::add_rows(widgets_.error_page, {widgets_.choose_other_file_row});

    for (GtkWidget* page : {GTK_WIDGET(widgets_.start_page), widgets_.progress_page, GTK_WIDGET(widgets_.success_page),
                            GTK_WIDGET(widgets_.error_page)}) {
        gtk_stack_add_child(widgets_.stack, page);
    }
    gtk_stack_set_visible_child(widgets_.stack, GTK_WIDGET(widgets_.start_page));

    // Only an Accept response carries a path; a cancel or any other response becomes NoOperation,
    // so the dialog stays on its current page.
    chooser_ = vuq_ui_components::launch<nd::SaveDialog>(w::chooser_settings(kKind))
                   .forward(sender.input_sender(), [](nd::FileDialogResponse response) {
                       if (auto* accepted = response.get_if<nd::FileDialogResponse::Accept>()) {
                           return own(P::CreateReport{std::move(accepted->path)});
                       }
                       return own(P::NoOperation{});
                   });
    w::label_chooser_buttons(chooser_.model().native());

    vuq_ui_components::close_on_escape(GTK_WIDGET(root));
}

void CreateReportDialog::update(CreateReportDialogMsg msg, const Sender& sender) {
    using P = CreateReportDialogPrivateMsg;
    if (auto* present = msg.get_if<CreateReportDialogMsg::Present>()) {
        // Each presentation starts over from the default file name, so the save prompt does not
        // offer the path of an earlier report.
        report_file_ = report_dialog::default_report_file(binary_name_, kKind);
        w::present(GTK_WINDOW(widgets_.window), GTK_NATIVE_DIALOG(chooser_.model().native()), widgets_.stack,
                   GTK_WIDGET(widgets_.start_page), present->parent.get());
        return;
    }
    // A message that is not Present is taken to be PrivateMessage, the only other variant of
    // CreateReportDialogMsg.
    auto& own_msg = msg.get_if<CreateReportDialogMsg::PrivateMessage>()->msg;
    own_msg.visit(vuq_ui_components::Overloaded{
        [&](P::NoOperation) {},
        [&](P::SwitchForwardTo& to) {
            w::switch_to(widgets_.stack, to.page.get(), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT);
        },
        [&](P::OpenFileChooser) { chooser_.emit(nd::SaveDialogMsg::SaveAs{report_file_}); },
        [&](P::CreateReport& create) {
            // The display string must be taken before the path is moved into the job's closure
            // below; the job gets the path itself, not the lossy UTF-8 copy.
            report_file_ = vuq_base::lossy_utf8(create.path.native());
            // No transition is used, so the spinner shows at once.
            w::switch_to(widgets_.stack, widgets_.progress_page, GTK_STACK_TRANSITION_TYPE_NONE);
            sender.spawn_command([path = std::move(create.path)]() -> CreateReportDialogCmd {
                return CreateReportDialogCmd{proc_dir::archive_and_remove_panics(path)};
            });
            gtk_spinner_set_spinning(widgets_.spinner, TRUE);
            // The success text gets the new path now, so it is ready when update_cmd switches to
            // that page.
            adw_status_page_set_description(widgets_.success_page,
                                            report_dialog::success_markup(kKind, report_file_, app_name_).c_str());
        },
        [&](P::OpenDirectory) {
            // A folder that cannot be opened is only logged with the last entry of the error's
            // chain; the dialog stays on its page.
            const std::string folder = report_dialog::report_folder(report_file_);
            if (auto opened = vuq_ui_components::open_file(folder); !opened) {
                VUQ_WARN(kWidgetTarget, "Cannot open directory {}: {}", folder, opened.error().chain().back());
            }
        },
    });
}

void CreateReportDialog::update_cmd(CreateReportDialogCmd cmd, const Sender& sender) {
    using P = CreateReportDialogPrivateMsg;
    // Both outcomes reach the stack through the input queue as SwitchForwardTo, taking the same
    // slide-left path as any forward switch; on failure the error text is set before the switch is
    // queued.
    if (!cmd.result) {
        adw_status_page_set_description(widgets_.error_page, report_dialog::error_markup(cmd.result.error()).c_str());
        sender.input(own(P::SwitchForwardTo{vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.error_page))}));
        return;
    }
    sender.input(own(P::SwitchForwardTo{vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.success_page))}));
}

}  // namespace vuq_investigator::create_report_dialog
