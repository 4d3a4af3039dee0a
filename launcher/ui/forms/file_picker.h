#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

namespace zv::ui {

class Page;

struct FilePickerOptions {
    bool allow_multiple = false;
    std::optional<std::string> file_type{};         // "any" (default), "custom"
    std::vector<std::string> allowed_extensions{};  // without the dot
    std::optional<std::string> initial_directory{};
    std::optional<std::string> dialog_title{};
};

struct PickedFile {
    std::string path;
    std::string name;
};

// What a picker hands over: the picked files (open dialog) or the chosen path (folder
// dialog); both empty when the user cancelled.
struct FilePickerResult {
    std::vector<PickedFile> files;
    std::optional<std::string> path;
};

// The system's file and folder dialogs as a page service. Each call answers later, on the UI
// loop, through its callback; a cancel answers with nothing.
class FileDialogService : public QObject {
public:
    using FilesDone = std::function<void(std::optional<std::vector<PickedFile>>)>;
    using PathDone = std::function<void(std::optional<std::string>)>;

    virtual void pick_files(const FilePickerOptions& options, FilesDone done) = 0;
    virtual void get_directory_path(const FilePickerOptions& options, PathDone done) = 0;
};

// Over QFileDialog, opened without blocking the loop. `native` false draws Qt's own dialog
// (tests).
class QtFileDialogService final : public FileDialogService {
public:
    QtFileDialogService(QWidget* window, bool native = true);
    void pick_files(const FilePickerOptions& options, FilesDone done) override;
    void get_directory_path(const FilePickerOptions& options, PathDone done) override;

private:
    QPointer<QWidget> _window;
    bool _native;
};

// A file or folder chooser owned by one page or dialog, delivering results to its handler
// until disposed. GUI thread only.
class FilePicker {
public:
    using Handler = std::function<void(const FilePickerResult&)>;
    // Makes the dialog service; the default is QtFileDialogService over the page's window.
    using ServiceFactory = std::function<FileDialogService*(Page& page)>;

    FilePicker(Page& page, Handler on_result = {}, ServiceFactory factory = {});
    ~FilePicker();
    FilePicker(const FilePicker&) = delete;
    FilePicker& operator=(const FilePicker&) = delete;

    // Raise "Page.run_task is required for async FilePicker operations." when the page's loop
    // is gone.
    void pick_files(const FilePickerOptions& options = {});
    void get_directory_path(const FilePickerOptions& options = {});
    // Forgets the handler and removes the service from the page; later calls do nothing.
    void dispose();
    bool disposed() const { return *_disposed; }
    FileDialogService* service() const { return _service; }

private:
    void require_loop() const;
    void follow_language() const;

    QPointer<Page> _page;
    std::shared_ptr<Handler> _on_result;
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
    QPointer<FileDialogService> _service;
};

// The folder to open a picker in for a field's value: an existing folder itself, an existing
// file's folder, "~" expanded; nothing for an empty or missing path.
std::optional<std::string> initial_directory_from_path(const std::optional<std::string>& value);

}  // namespace zv::ui
