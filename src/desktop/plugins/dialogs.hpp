#pragma once
// Native dialogs: GTK message dialogs and file choosers. They are modal to their parent but do not
// block the main loop; the answer arrives through the callback. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tolvek::desktop {

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  GtkWindow* parent = nullptr;
};

// `accepted` is true for OK or Yes, false for Cancel, No or closing the dialog. Answers the dialog.
GtkWidget* show_message_dialog(const MessageDialogOptions& options, std::function<void(bool accepted)> done);

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.pdf"
};

struct FileDialogOptions {
  std::string title;
  bool save = false;
  bool multiple = false;  // open only
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> directory;
  std::string file_name;  // suggested name when saving
  GtkWindow* parent = nullptr;
};

// The chosen files, or none when the user cancelled. Answers the dialog.
GtkWidget* show_file_dialog(const FileDialogOptions& options,
                            std::function<void(std::optional<std::vector<std::filesystem::path>>)> done);

}  // namespace tolvek::desktop
