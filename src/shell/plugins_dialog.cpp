// The dialog plugin: message and confirmation boxes, the file and folder
// chooser and the save chooser, modal to the main window, answered when the
// user responds (the main loop keeps running meanwhile).

#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

// What a chooser's response handler still needs once the command handler has returned: whom to
// answer, and whether the answer is a list or a single path.
struct Pending {
  Responder responder;
  bool multiple = false;
};

// A kind other than "warning" and "error" is shown as plain information, so an unknown word is no
// failure.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// In its folder mode GTK makes a typed folder that does not exist before
// it answers; under a response of its own the chooser answers the typed
// path as it is, and the page tells the user that it is no folder.
constexpr gint kChooseAsTyped = 1;

// Shared by the open and save choosers. A cancelled chooser answers null. The chooser must still
// be alive here, since the names are read from it; letting it go is left to the caller.
void answer_chosen(GtkFileChooser* chooser, bool accepted, const Pending& pending) {
  if (!accepted) {
    pending.responder.ok(nullptr);
    return;
  }
  json::Value::Array paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f != nullptr; f = f->next) paths.emplace_back(std::string(static_cast<char*>(f->data)));
  // GTK hands over both the list and its strings; the names were copied into `paths` above, so
  // both are freed here.
  g_slist_free_full(files, g_free);
  if (pending.multiple) {
    pending.responder.ok(json::Value(std::move(paths)));
  } else {
    // One path is answered as a bare string, not as a list of one, and an accepted chooser that
    // yields no local name answers null as a cancelled one does.
    pending.responder.ok(paths.empty() ? json::Value(nullptr) : paths.front());
  }
}

// A folder opens the chooser there; a file path also suggests its name.
void suggest_save_path(GtkFileChooser* chooser, const std::string& path) {
  // Only a folder that exists is opened as such; a path that is not there yet is split into folder
  // and name below.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  OwnedText folder(g_path_get_dirname(path.c_str()));
  OwnedText name(g_path_get_basename(path.c_str()));
  // "/home/a/b.txt" opens /home/a and suggests b.txt. A bare "b.txt" has the folder ".", which
  // would mean the process's working directory, so the chooser keeps its own folder and takes the
  // name alone.
  if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, folder.get());
  gtk_file_chooser_set_current_name(chooser, name.get());
}

}  // namespace

void register_dialog_plugins(ShellCore& core) {
  core.commands.add("plugin:dialog|message", [&core](const CommandRequest& req, Responder r) {
    auto message = arg_string(req.args, "message");
    if (!message.ok()) return r.error(message.error());
    auto title = arg_opt_string(req.args, "title");
    auto kind = arg_opt_string(req.args, "kind");
    // When both are wrong the title's error is the one reported.
    if (!title.ok() || !kind.ok()) return r.error(title.ok() ? kind.error() : title.error());
    std::string ok_label = "OK";
    std::optional<std::string> cancel_label;
    // A label that is missing or of the wrong type leaves the default, "OK" and no cancel button,
    // and does not fail the call.
    if (const json::Value* buttons = req.args.find("buttons")) {
      if (auto s = arg_opt_string(*buttons, "ok"); s.ok() && *s) ok_label = **s;
      if (auto s = arg_opt_string(*buttons, "cancel"); s.ok() && *s) cancel_label = **s;
    }
    // The message goes in through "%s", so a percent sign in it is shown as it is and not read as
    // a format. GTK adds no buttons of its own, because the labels come from the page.
    GtkWidget* dialog = gtk_message_dialog_new(core.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(kind->value_or("info")), GTK_BUTTONS_NONE, "%s",
                                               message->c_str());
    if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
    if (cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Closing the box without a button gives another response than OK, so it answers false like
    // the cancel button. The responder is copied into the handler, as the command returns before
    // the user responds.
    connect_owned<void(GtkDialog*, gint)>(dialog, "response", [r](GtkDialog* self, gint response) {
      r.ok(response == GTK_RESPONSE_OK);
      gtk_widget_destroy(GTK_WIDGET(self));
    });
    gtk_widget_show(dialog);
  });

  core.commands.add("plugin:dialog|open", [&core](const CommandRequest& req, Responder r) {
    auto directory = arg_opt_bool(req.args, "directory");
    auto multiple = arg_opt_bool(req.args, "multiple");
    auto title = arg_opt_string(req.args, "title");
    auto start = arg_opt_string(req.args, "defaultPath");
    if (!directory.ok() || !multiple.ok() || !title.ok() || !start.ok()) {
      return r.error("invalid args for command plugin:dialog|open");
    }
    // Picks the chooser's action and also the response id of its Open button, which the default
    // response below must match.
    const bool folders = directory->value_or(false);
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title->value_or("").c_str(), core.window,
        folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Open", folders ? kChooseAsTyped : GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), folders ? kChooseAsTyped : GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple->value_or(false));
    // Where a path can be typed: not the recent files, where Open chooses nothing.
    std::string folder = *start ? **start : core.chooser_folder;
    // The page's defaultPath comes first, then the folder of the last accepted chooser, then the
    // home folder. A start that is a file or no longer exists also ends at the home folder.
    if (folder.empty() || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    // The handler runs long after this command has returned: it holds the responder and the flag
    // by value, but `core` by reference, so the core must outlive an open chooser.
    connect_owned<void(GtkDialog*, gint)>(
        chooser, "response", [&core, pending = Pending{r, multiple->value_or(false)}](GtkDialog* self, gint response) {
          // Either mode's accepting id counts; Cancel and closing the window do not, and they
          // leave the remembered folder alone.
          const bool accepted = response == GTK_RESPONSE_ACCEPT || response == kChooseAsTyped;
          if (accepted) {
            // The chooser may have no current folder to give; then the one remembered before
            // stays.
            if (OwnedText folder{gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(self))})
              core.chooser_folder = folder.get();
          }
          // The names are read from the chooser, so it is destroyed only after the answer.
          answer_chosen(GTK_FILE_CHOOSER(self), accepted, pending);
          gtk_widget_destroy(GTK_WIDGET(self));
        });
    gtk_widget_show(chooser);
  });

  core.commands.add("plugin:dialog|save", [&core](const CommandRequest& req, Responder r) {
    auto title = arg_opt_string(req.args, "title");
    auto start = arg_opt_string(req.args, "defaultPath");
    if (!title.ok() || !start.ok()) return r.error("invalid args for command plugin:dialog|save");
    // A native chooser is no widget: it is released by dropping the reference this call returns,
    // not by gtk_widget_destroy.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title->value_or("").c_str(), core.window,
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // GTK asks the user before it accepts the name of an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (*start) suggest_save_path(GTK_FILE_CHOOSER(chooser), **start);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The chooser is its own last reference, let go once it has answered.
    connect_owned<void(GtkNativeDialog*, gint)>(chooser, "response", [r](GtkNativeDialog* self, gint response) {
      // With `multiple` false the page gets one path as a string, or null.
      answer_chosen(GTK_FILE_CHOOSER(self), response == GTK_RESPONSE_ACCEPT, Pending{r, false});
      g_object_unref(self);
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace quarn::shell
