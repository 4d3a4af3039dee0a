#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/core/overlay.h"
#include "launcher/ui/theme/styles.h"

class QWidget;

namespace zv::ui {

struct AlertDialogOptions {
    std::optional<bool> modal{};  // default false: a click on the scrim dismisses it
    QWidget* icon = nullptr;      // shown above the title, centred
    QWidget* title = nullptr;     // a ready title control; wins over the title text
    QWidget* content = nullptr;
    std::vector<QWidget*> actions{};  // in a row at the bottom, right-aligned
    std::optional<int> width{};       // default the theme's modal_width
    std::function<void()> on_dismiss{};
    std::optional<std::string> key{};
};

// The width of a dialog whose content column is `content_width` wide: the content plus the
// dialog's own side insets.
int alert_dialog_width_for(int content_width);

struct SnackBarOptions {
    std::optional<int> duration_ms{};  // default the theme's snackbar_duration
    std::optional<Insets> margin{};    // left, right and bottom distances from the window
    std::optional<std::string> key{};
};

struct BottomSheetOptions {
    std::optional<bool> modal{};  // default false: a click on the scrim dismisses it
    std::function<void()> on_dismiss{};
    std::optional<std::string> key{};
};

// The dialog every dialog of the program is: title, content and actions on the theme's
// dialog surface. Shown with show_dialog and closed with close_dialog (page_runtime.h).
Overlay* AlertDialog(std::optional<std::string> title = std::nullopt,
                     const AlertDialogOptions& options = {});
// A floating, non-modal notice that closes itself after its duration.
Overlay* SnackBar(QWidget* content = nullptr, const SnackBarOptions& options = {});
// A sheet at the bottom edge of the window.
Overlay* BottomSheet(QWidget* content = nullptr, const BottomSheetOptions& options = {});

}  // namespace zv::ui
