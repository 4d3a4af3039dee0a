#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace zv {
class Version;
}

namespace zv::ui {

class App;
class PageSessionTasks;

// What a tab body of the content manager borrows from its page. The page owns the tab and
// outlives it; the callbacks are read at use, so a build replaced by an embedded settings
// save is seen by the next action. UI loop only.
struct ContentTabContext {
    App& app;
    // The page's registry: every background task of a tab starts here, so hiding the page
    // cancels it and late results are dropped.
    PageSessionTasks& tasks;
    // The build the page currently shows.
    std::function<std::shared_ptr<Version>()> version;
    // True between the page's after_show and before_hide.
    std::function<bool()> is_active;
    // Asks the page for a repaint (only meaningful while active).
    std::function<void()> request_repaint;
};

}  // namespace zv::ui
