#pragma once

#include <string>

#include "launcher/app.h"

namespace zv::ui {

// A screen whose own page is not built yet: its class name and its title.
class PlaceholderPage : public ShellPage {
public:
    PlaceholderPage(std::string screen_name, std::string title)
        : _screen_name(std::move(screen_name)), _title(std::move(title)) {}

    QWidget* view() override;
    std::string screen_name() const override { return _screen_name; }
    const std::string& title() const { return _title; }

private:
    std::string _screen_name;
    std::string _title;
};

}  // namespace zv::ui
