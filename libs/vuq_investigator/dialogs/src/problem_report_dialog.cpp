/*
 * Builds and drives the problem report dialog: one window with a stack of start, success and error
 * pages, and a native save dialog whose accepted path arrives as CreateReport. The start page's
 * two rows start either an archive job or a trash move. busy_ is set before either job is spawned
 * and cleared in update_cmd; while it is set, the save prompt, a new report and a new trash move
 * are ignored, and update_view greys the start rows. update_cmd shows a failure on the error page,
 * whose back row and Escape lead to the start page. A successful report slides to the success
 * page, a successful trash move closes the window, and each close-request sends Closed to the
 * owner.
 */
#include "vuq_investigator/problem_report_dialog/problem_report_dialog.hpp"

#include "report_dialog_widgets.hpp"

#include "vuq_base/panic.hpp"
#include "vuq_investigator/proc_dir.hpp"
#include "vuq_ui_components/keys.hpp"

namespace vuq_investigator::problem_report_dialog {

namespace {

namespace w = report_dialog::widgets;
namespace nd = vuq_ui_components::native_dialogs;
using report_dialog::Kind;
using Sender = vuq_ui_components::ComponentSender<ProblemReportDialog>;

constexpr Kind kKind = Kind::Problem;

// Wraps a private message in the public input type, the only type the input queue takes.
ProblemReportDialogMsg own(ProblemReportDialogPrivateMsg msg) {
    return ProblemReportDialogMsg::PrivateMessage{std::move(msg)};
}

// Builds a callback that may fire any number of times: the captured message is copied into each
// send, and the input sender is held by value.
std::function<void()> posts(const Sender& sender, ProblemReportDialogPrivateMsg msg) {
    return [to = sender.input_sender(), msg = std::move(msg)] { to.send(own(msg)); };
}

// Every close request is told to the owner; the window then hides.
gboolean on_close_request(GtkWindow*, gpointer data) {
    vuq_base::PanicAbortGuard guard;
    (*static_cast<std::function<void()>*>(data))();
    // FALSE lets GTK go on with its own close handling, so the owner is told first and the window
    // still closes.
    return FALSE;
}

}  // namespace

AdwWindow* ProblemReportDialog::init_root() { return ADW_WINDOW(adw_window_new()); }

ProblemReportDialog::ProblemReportDialog(Init init, AdwWindow* root, const Sender& sender)
    : app_name_(init.app_name), binary_name_(init.binary_name) {
    using P = ProblemReportDialogPrivateMsg;
    widgets_.window = root;
    widgets_.stack = w::build_frame(root, kKind, 300);

    widgets_.start_page = w::status_page(w::text(kKind, nullptr),
                                         report_dialog::markup_escaped(w::text(kKind, "file-description")));
    widgets_.choose_file_row =
        w::action_row(w::text(kKind, "btn-choose-file"), w::Icon::Suffix, "right-large", posts(sender, P::OpenFileChooser{}));
    widgets_.move_to_trash_row =
        w::action_row(w::text(kKind, "btn-move-to-trash"), w::Icon::None, nullptr, posts(sender, P::MoveToTrash{}));
    gtk_widget_add_css_class(widgets_.move_to_trash_row, "error");
    // The returned group is kept so update_view can make both start rows insensitive together.
    widgets_.start_actions = w::add_rows(widgets_.start_page, {widgets_.choose_file_row, widgets_.move_to_trash_row});

    widgets_.success_page = w::status_page(w::text(kKind, "success-title"),
                                           report_dialog::success_markup(kKind, "", app_name_), "success");
    // Title and description stay empty until show_error fills them for the failing job, whose kind
    // picks the title.
    widgets_.error_page = w::status_page("", "", "error");
    widgets_.back_row =
        w::action_row(w::text(kKind, "btn-back"), w::Icon::Prefix, "left-large", posts(sender, P::ShowBackwardToStartPage{}));
    w::add_rows(widgets_.error_page, {widgets_.back_row});

    for (AdwStatusPage* page : {widgets_.start_page, widgets_.success_page, widgets_.error_page}) {
        gtk_stack_add_child(widgets_.stack, GTK_WIDGET(page));
    }
    gtk_stack_set_visible_child(widgets_.stack, GTK_WIDGET(widgets_.start_page));

    chooser_ = vuq_ui_components::launch<nd::SaveDialog>(w::chooser_settings(kKind))
                   .forward(sender.input_sender(), [](nd::FileDialogResponse response) {
                       if (auto* accepted = response.get_if<nd::FileDialogResponse::Accept>()) {
                           return own(P::CreateReport{std::move(accepted->path)});
                       }
                       return own(P::NoOperation{});
                   });
    w::label_chooser_buttons(chooser_.model().native());

    // Escape goes through EscapePressed instead of closing at once, so on the error page it leads
    // back to the start page.
    vuq_ui_components::add_escape_handler(GTK_WIDGET(root), posts(sender, P::EscapePressed{}));
    // The callback lives on the heap and belongs to the signal connection: the destroy notify
    // deletes it when the closure is freed. It holds its own copy of the sender.
    g_signal_connect_data(
        root, "close-request", G_CALLBACK(on_close_request),
        new std::function<void()>([sender] { sender.output(ProblemReportDialogOutput::Closed{}); }),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
}

// The title is read from the catalogue under title_attribute, so report and trash failures share
// one error page with different titles; the switch is queued as a message like every other forward
// switch.
void ProblemReportDialog::show_error(const char* title_attribute, const vuq_base::Error& error, const Sender& sender) {
    adw_status_page_set_title(widgets_.error_page, w::text(kKind, title_attribute).c_str());
    adw_status_page_set_description(widgets_.error_page, report_dialog::error_markup(error).c_str());
    sender.input(own(ProblemReportDialogPrivateMsg::SwitchForwardTo{vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.error_page))}));
}

void ProblemReportDialog::update(ProblemReportDialogMsg msg, const Sender& sender) {
    using P = ProblemReportDialogPrivateMsg;
    if (auto* present = msg.get_if<ProblemReportDialogMsg::Present>()) {
        // Each presentation starts over from the default file name, so the prompt does not offer
        // an earlier report's path.
        report_file_ = report_dialog::default_report_file(binary_name_, kKind);
        w::present(GTK_WINDOW(widgets_.window), GTK_NATIVE_DIALOG(chooser_.model().native()), widgets_.stack,
                   GTK_WIDGET(widgets_.start_page), present->parent.get());
        return;
    }
    auto& own_msg = msg.get_if<ProblemReportDialogMsg::PrivateMessage>()->msg;
    own_msg.visit(vuq_ui_components::Overloaded{
        [&](P::NoOperation) {},
        [&](P::SwitchForwardTo& to) {
            w::switch_to(widgets_.stack, to.page.get(), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT);
        },
        [&](P::SwitchBackwardTo& to) {
            w::switch_to(widgets_.stack, to.page.get(), GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT);
        },
        [&](P::ShowBackwardToStartPage) {
            // Uses SwitchBackwardTo so the return slides right, opposite to forward moves.
            sender.input(own(P::SwitchBackwardTo{vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.start_page))}));
        },
        [&](P::OpenFileChooser) {
            // While a job runs the prompt does not open, so no second path can be chosen before
            // the result arrives.
            if (busy_) return;
            chooser_.emit(vuq_ui_components::native_dialogs::SaveDialogMsg::SaveAs{report_file_});
        },
        [&](P::CreateReport& create) {
            // A report requested while a job runs is dropped. Otherwise busy_ is set before
            // spawning and stays set until update_cmd, so neither a second report nor a trash move
            // can start meanwhile.
            if (busy_) return;
            busy_ = true;
            // The display string is taken before the path is moved into the job, and the success
            // text is updated now so it is ready when the success page is shown.
            report_file_ = vuq_base::lossy_utf8(create.path.native());
            adw_status_page_set_description(widgets_.success_page,
                                            report_dialog::success_markup(kKind, report_file_, app_name_).c_str());
            sender.spawn_command([path = std::move(create.path)]() -> ProblemReportDialogCmd {
                return ProblemReportDialogCmd::ReportCreated{proc_dir::archive_and_remove_panics(path)};
            });
        },
        [&](P::MoveToTrash) {
            if (busy_) return;
            busy_ = true;
            // The job captures nothing and returns only whether the move succeeded.
            sender.spawn_command([]() -> ProblemReportDialogCmd {
                return ProblemReportDialogCmd::MovedToTrash{proc_dir::move_panics_to_trash()};
            });
        },
        [&](P::EscapePressed) {
            // On the error page Escape goes back to the start page; anywhere else it closes the
            // window, which raises close-request and so sends Closed.
            if (gtk_stack_get_visible_child(widgets_.stack) == GTK_WIDGET(widgets_.error_page)) {
                sender.input(own(P::ShowBackwardToStartPage{}));
            } else {
                gtk_window_close(GTK_WINDOW(widgets_.window));
            }
        },
    });
}

void ProblemReportDialog::update_cmd(ProblemReportDialogCmd cmd, const Sender& sender) {
    // Cleared for either result and before any page switch, so the start rows are usable again
    // once the error page leads back.
    busy_ = false;
    cmd.visit(vuq_ui_components::Overloaded{
        [&](ProblemReportDialogCmd::ReportCreated& created) {
            // A failed report shows the error page under the report-failure title.
            if (!created.result) return show_error("error-create-title", created.result.error(), sender);
            sender.input(own(ProblemReportDialogPrivateMsg::SwitchForwardTo{
                vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.success_page))}));
        },
        [&](ProblemReportDialogCmd::MovedToTrash& moved) {
            // A failed trash move shows the error page under its own title, and the dialog stays
            // open.
            if (!moved.result) return show_error("error-move-title", moved.result.error(), sender);
            // Done: the dialog goes (a window the user closed meanwhile has told its owner already).
            if (gtk_widget_get_visible(GTK_WIDGET(widgets_.window))) gtk_window_close(GTK_WINDOW(widgets_.window));
        },
    });
}

// The start page's rows are insensitive exactly while busy_ is set.
void ProblemReportDialog::update_view(const Sender&) { gtk_widget_set_sensitive(widgets_.start_actions, !busy_); }

}  // namespace vuq_investigator::problem_report_dialog
