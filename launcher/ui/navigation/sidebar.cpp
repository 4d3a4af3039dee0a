#include "launcher/ui/navigation/sidebar.h"

#include <chrono>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

Sidebar::Sidebar(SidebarSources sources) : _sources(std::move(sources)) {
    if (!_sources.clock) {
        _sources.clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

void Sidebar::maybe_prefetch(const std::string& key) {
    if (!_sources.prefetch) return;
    const double now = _sources.clock();
    auto it = _last_prefetch.find(key);
    if (it != _last_prefetch.end() && now - it->second < PREFETCH_INTERVAL_SEC) return;
    _last_prefetch[key] = now;
    _sources.prefetch(key, [] {});
}

QWidget* Sidebar::account_row(bool collapsed) {
    std::optional<SidebarAccount> account;
    if (_sources.account) account = _sources.account();
    auto theme = current_theme();
    auto* row = new QWidget;
    row->setObjectName("sidebar.account");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(collapsed ? 16 : 12, 8, 12, 8);
    layout->setSpacing(8);
    QWidget* avatar = nullptr;
    std::string name;
    if (account) {
        name = account->name.empty() ? "Unknown" : account->name;
        std::optional<std::string> cached;
        if (_sources.cached_avatar) cached = _sources.cached_avatar(account->avatar_key);
        maybe_prefetch(account->avatar_key);
        if (cached) {
            ImageWidget* image = Image({.src = *cached,
                                        .fit = ImageFit::cover,
                                        .border_radius = 4,
                                        .width = 24,
                                        .height = 24});
            if (!image->pixmap().isNull())
                avatar = image;
            else
                delete image;
        }
    }
    if (!avatar) avatar = Icon(icons::ACCOUNT_CIRCLE, {.color = theme->text_color(), .size = 24});
    avatar->setObjectName("sidebar.avatar");
    avatar->setFixedSize(24, 24);
    layout->addWidget(avatar);
    if (!collapsed && account) {
        auto* label = new QLabel(QString::fromStdString(name));
        label->setObjectName("sidebar.account_name");
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, 1);
    } else if (account) {
        row->setToolTip(QString::fromStdString(name));
    }
    if (collapsed || !account) layout->addStretch(1);
    return row;
}

void Sidebar::set_destinations(std::vector<Destination> destinations) {
    _destinations = std::move(destinations);
}

bool Sidebar::is_collapsed() const {
    if (!_sources.config) return true;
    return _sources.config->get_string(std::string(settings::COMPACT_SIDEBAR), "yes") == "yes";
}

int Sidebar::current_width() const { return is_collapsed() ? COLLAPSED_WIDTH : EXPANDED_WIDTH; }

QWidget* Sidebar::view() {
    const bool collapsed = is_collapsed();
    auto theme = current_theme();
    const QColor text = to_qcolor(theme->text_color());
    const QColor primary = to_qcolor(theme->primary());

    auto* root = new QFrame;
    root->setObjectName("sidebar");
    root->setFixedWidth(current_width());
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, to_qcolor(theme->bg_header_footer()));
    root->setPalette(palette);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(4);

    auto* title = new QLabel(collapsed ? QString() : QString::fromStdString(_sources.product_name));
    title->setObjectName("sidebar.title");
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);

    int index = 0;
    for (const auto& destination : _destinations) {
        const int position = index++;
        if (destination.section == "bottom") continue;
        const bool selected = position == _selected_index;
        auto* button = new QPushButton;
        button->setObjectName(QString("sidebar.dest.%1").arg(position));
        button->setCheckable(true);
        button->setChecked(selected);
        button->setFlat(true);
        button->setIcon(make_icon(selected ? destination.selected_icon : destination.icon, 24,
                                  selected ? primary : text));
        button->setIconSize(QSize(24, 24));
        if (collapsed) {
            button->setToolTip(QString::fromStdString(destination.label));
        } else {
            button->setText(QString::fromStdString(destination.label));
        }
        QObject::connect(button, &QPushButton::clicked, button, [this, position] {
            try {
                _selected_index = position;
                if (position < static_cast<int>(_destinations.size()) &&
                    _destinations[position].on_click) {
                    _destinations[position].on_click();
                }
            } catch (const std::exception& e) {
                Logger::error("Navigation failed: " + exception_text(e));
            }
        });
        column->addWidget(button);
    }
    column->addStretch(1);
    column->addWidget(account_row(collapsed));

    auto* toggle = new QPushButton;
    toggle->setObjectName("sidebar.toggle");
    toggle->setFlat(true);
    toggle->setIcon(make_icon(collapsed ? icons::CHEVRON_RIGHT : icons::ARROW_BACK, 24, text));
    QObject::connect(toggle, &QPushButton::clicked, toggle, [this, collapsed] {
        try {
            if (_sources.set_collapsed) _sources.set_collapsed(!collapsed);
        } catch (const std::exception& e) {
            Logger::error("Navigation failed: " + exception_text(e));
        }
    });
    column->addWidget(toggle);
    return root;
}

}  // namespace zv::ui
