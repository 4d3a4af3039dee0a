/*
 * Shows file and folder dialogs for a page and hands the outcome to a handler as a
 * FilePickerResult. A FilePicker request checks the picker and the page's loop, sets Qt's
 * language, then gives its service a callback; QtFileDialogService builds a new dialog for the
 * request and answers from the dialog's signals. The answer comes after the request has returned,
 * so the callback holds the disposed flag and the handler through shared pointers rather than the
 * picker itself. dispose() changes both shared values, which silences answers still on their way.
 */
#include "launcher/ui/forms/file_picker.h"

#include <filesystem>

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/platform.h"
#include "base/text.h"
#include "launcher/app_context.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/qt_language.h"
#include "launcher/ui/core/qt_loop.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

// The dialog deletes itself on close, so callers connect their signals and keep no pointer to it.
QFileDialog* make_dialog(QWidget* window, const FilePickerOptions& options, bool native) {
    auto* dialog = new QFileDialog(window);
    dialog->setObjectName("file_picker_dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !native);
    if (options.dialog_title) dialog->setWindowTitle(QString::fromStdString(*options.dialog_title));
    if (options.initial_directory) {
        dialog->setDirectory(QString::fromStdString(*options.initial_directory));
    }
    // An absent type counts as "any", and "custom" with no extensions sets no filter either.
    // Extensions "zip" and "jar" become the single filter "*.zip *.jar".
    if (options.file_type.value_or("any") == "custom" && !options.allowed_extensions.empty()) {
        QStringList patterns;
        for (const auto& ext : options.allowed_extensions) {
            patterns << QString::fromStdString("*." + ext);
        }
        dialog->setNameFilter(patterns.join(' '));
    }
    return dialog;
}

}  // namespace

QtFileDialogService::QtFileDialogService(QWidget* window, bool native)
    : _window(window), _native(native) {}

void QtFileDialogService::pick_files(const FilePickerOptions& options, FilesDone done) {
    QFileDialog* dialog = make_dialog(_window, options, _native);
    dialog->setFileMode(options.allow_multiple ? QFileDialog::ExistingFiles
                                               : QFileDialog::ExistingFile);
    // Shared by both signal handlers to tell a pick from a cancel: finished arrives in either
    // case, so the selection handler must have set the flag by then, or `done` would also get an
    // empty answer.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(
        dialog, &QFileDialog::filesSelected, this, [done, answered](const QStringList& selected) {
            *answered = true;
            std::vector<PickedFile> files;
            for (const auto& path : selected) {
                files.push_back({path.toStdString(), QFileInfo(path).fileName().toStdString()});
            }
            done(std::move(files));
        });
    QObject::connect(dialog, &QFileDialog::finished, this, [done, answered](int) {
        if (!*answered) done(std::nullopt);
    });
    // Returns at once, so the signals connected above carry the answer.
    dialog->open();
}

void QtFileDialogService::get_directory_path(const FilePickerOptions& options, PathDone done) {
    QFileDialog* dialog = make_dialog(_window, options, _native);
    dialog->setFileMode(QFileDialog::Directory);
    // Qt honours this option only in Directory mode, set just above.
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, this,
                     [done, answered](const QString& path) {
                         *answered = true;
                         done(path.toStdString());
                     });
    QObject::connect(dialog, &QFileDialog::finished, this, [done, answered](int) {
        if (!*answered) done(std::nullopt);
    });
    dialog->open();
}

// The picker takes charge of the service, including one made by `factory`: dispose() unregisters
// it and deletes it.
FilePicker::FilePicker(Page& page, Handler on_result, ServiceFactory factory)
    : _page(&page), _on_result(std::make_shared<Handler>(std::move(on_result))) {
    _service = factory ? factory(page) : new QtFileDialogService(page.window());
    register_service(page, _service);
}

FilePicker::~FilePicker() { dispose(); }

void FilePicker::require_loop() const {
    if (!_page || !_page->loop()) {
        throw Error("Page.run_task is required for async FilePicker operations.");
    }
}

void FilePicker::follow_language() const {
    // Qt's dialog takes its words when it is made: the language in force now.
    if (_page && _page->app()) use_qt_language(_page->app()->language());
}

void FilePicker::pick_files(const FilePickerOptions& options) {
    // The disposed check comes before require_loop(), so a disposed picker returns quietly instead
    // of throwing.
    if (*_disposed || !_service) return;
    require_loop();
    follow_language();
    auto disposed = _disposed;
    auto handler = _on_result;
    _service->pick_files(options, [disposed,
                                   handler](std::optional<std::vector<PickedFile>> files) {
        // Both values are read when the answer arrives, not when the dialog opened. A picker made
        // without a handler stops here too.
        if (*disposed || !*handler) return;
        // With the Qt service this runs inside a signal handler, and exceptions must not pass
        // through Qt's event loop, so they end in the log.
        try {
            (*handler)(FilePickerResult{files.value_or(std::vector<PickedFile>{}), std::nullopt});
        } catch (...) {
            Logger::error("File picker handler failed: " +
                          exception_text(std::current_exception()));
        }
    });
}

void FilePicker::get_directory_path(const FilePickerOptions& options) {
    if (*_disposed || !_service) return;
    require_loop();
    follow_language();
    auto disposed = _disposed;
    auto handler = _on_result;
    // A cancel arrives as nullopt and goes into the result unchanged, with the file list empty.
    _service->get_directory_path(options, [disposed, handler](std::optional<std::string> path) {
        if (*disposed || !*handler) return;
        try {
            (*handler)(FilePickerResult{{}, std::move(path)});
        } catch (...) {
            Logger::error("File picker handler failed: " +
                          exception_text(std::current_exception()));
        }
    });
}

// Runs once; the destructor's call after an explicit dispose() returns at the flag. The service
// leaves the page before its deletion is queued, so the page does not keep a service about to go.
void FilePicker::dispose() {
    if (*_disposed) return;
    *_disposed = true;
    *_on_result = nullptr;
    if (_page && _service) unregister_service(*_page, _service);
    if (_service) _service->deleteLater();
}

std::optional<std::string> initial_directory_from_path(const std::optional<std::string>& value) {
    std::string text = value ? trim_blanks(*value) : std::string();
    if (text.empty()) return std::nullopt;
    fs::path path(text);
    // "~/mods" drops two characters and gives home / "mods"; a bare "~" drops one and appends
    // nothing. The slash has to go, since appending an absolute path would replace the home
    // folder. A form such as "~name" is not expanded.
    if (text == "~" || text.rfind("~/", 0) == 0) {
        path = current_platform()->home() / text.substr(text.size() > 1 ? 2 : 1);
    }
    // The error_code overloads report an unreadable path as false instead of throwing, so it ends
    // as nullopt.
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path.string();
    if (fs::is_regular_file(path, ec)) return path.parent_path().string();
    return std::nullopt;
}

}  // namespace zv::ui
