/*
 * Builds the launcher's navigation column as a new Qt widget tree on each view() call: brand block
 * on top, destination buttons below it, then a stretch, the account row and the collapse toggle.
 * view() works out the collapsed state and hands it to the builder methods, which choose between
 * the icon-only and the labelled form. The source callbacks, the decoded logo, the destination
 * list and the selected index live on between builds, the widgets do not. A click stores the index
 * or calls out through the sources without redrawing the column, so a change shows once the owner
 * calls view() again.
 */
#include "launcher/ui/navigation/sidebar.h"

#include <cmath>

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/click_hook.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

Sidebar::Sidebar(SidebarSources sources) : _sources(std::move(sources)) {}

std::shared_future<QImage> Sidebar::decode_logo(const std::string& path) {
    // In device pixels, as the image control decodes it.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Rounded up so that the picture is not smaller than the area it fills: at a ratio of 1.25 the
    // side is 50, at 1.33 it is 53.2 and becomes 54.
    const int side = static_cast<int>(std::ceil(LOGO_SIZE * ratio));
    // The lambda holds copies of path and side because it runs on a worker after this call has
    // returned. share() turns the result into a future that can be copied into SidebarSources and
    // read more than once.
    return decode_on_worker<QImage>([path, side] {
               return read_local_image(path, QSize(side, side), ImageFit::contain);
           })
        .share();
}

QWidget* Sidebar::brand(bool collapsed) {
    auto theme = current_theme();
    const std::string name =
        _sources.product_name.empty() ? std::string(APP_NAME) : _sources.product_name;
    QWidget* logo = nullptr;
    if (_sources.logo_path) {
        // valid() is checked first because get() on a default-constructed future is undefined.
        // get() waits for the worker, so the first view can block here until the logo is decoded.
        // The pixmap is made here and not on the worker because QPixmap belongs to the GUI thread.
        if (!_logo && _sources.logo_picture.valid()) {
            _logo = QPixmap::fromImage(_sources.logo_picture.get());
        }
        ImageWidget* image = Image({.mode = ImageMode::own_file,
                                    .src = *_sources.logo_path,
                                    .picture = _logo,
                                    .fit = ImageFit::contain,
                                    .width = LOGO_SIZE,
                                    .height = LOGO_SIZE});
        // Without a decoded picture from outside, the control's own result is kept for later
        // views. A null pixmap is stored too: the optional then holds a value, and the future is
        // not consulted again.
        if (!_logo) _logo = image->pixmap();
        if (!image->pixmap().isNull()) {
            logo = image;
        } else {
            // Nothing has taken the image into a layout yet, so it is deleted here before the icon
            // takes its place.
            delete image;
        }
    }
    if (!logo) logo = Icon(icons::ROCKET_LAUNCH, {.color = theme->primary(), .size = 32});
    logo->setObjectName("sidebar.logo");
    QWidget* content = nullptr;
    if (collapsed) {
        // The collapsed column has no room for the name, so it moves to the logo's tooltip.
        logo->setToolTip(QString::fromStdString(name));
        content = logo;
    } else {
        TextStyle style = theme->text_style(theme->text_size_xl(), theme->text_color(),
                                            theme->font_weight_bold());
        // The name takes what the logo leaves of the fixed width; where the font is wider
        // than the one the sizes were drawn for, it steps down to the large text size to stay
        // whole, and only a name longer still is cut with an ellipsis.
        const QString shown = QString::fromStdString(name);
        // With a logo whose size hint is 40 wide this is 220 - 2 * 16 - 12 - 40 = 136 pixels. The
        // hint is read from the widget because the fallback icon is made at size 32, not 40.
        const int room = EXPANDED_WIDTH - 2 * BRAND_INSET - BRAND_GAP - logo->sizeHint().width();
        const int smallest = theme->text_size_lg();
        while (style.size > smallest &&
               QFontMetrics(to_qfont(style)).horizontalAdvance(shown) > room) {
            --style.size;
        }
        auto* title = new ElidedLabel(shown);
        // Keeps QLabel from detecting markup in the product name and rendering it as rich text.
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(QString::fromStdString(text_style_css(style)));
        title->setToolTip(QString::fromStdString(name));
        title->setObjectName("sidebar.title");
        content = Row({logo, title}, {.spacing = BRAND_GAP, .alignment = MainAxisAlignment::start});
    }
    ContainerWidget* block = Container(
        content,
        {.padding = Insets::all(BRAND_INSET),
         .alignment = collapsed ? Qt::Alignment(Qt::AlignCenter) : Qt::AlignLeft | Qt::AlignVCenter,
         .key = "sidebar.brand"});
    return block;
}

// The translation wins only when there is both a key and a translator; otherwise the literal label
// is used, so a destination given a key still needs a label for the case without a translator.
std::string Sidebar::label_of(const Destination& destination) const {
    if (destination.label_key.empty() || !_sources.trans) return destination.label;
    return _sources.trans(destination.label_key);
}

// position indexes the whole _destinations list and is not checked here, so the caller must pass a
// valid one. The same number names the button and is what a click stores as the selected index.
QWidget* Sidebar::destination_button(std::size_t position, bool collapsed) {
    auto theme = current_theme();
    const Destination& destination = _destinations[position];
    // A negative selected index matches no position, which leaves all buttons unselected.
    const bool selected = static_cast<int>(position) == _selected_index;
    const Color colour = selected ? theme->primary() : theme->text_color();
    std::string icon = selected ? destination.selected_icon : destination.icon;
    if (icon.empty()) icon = std::string(icons::HOME);

    auto* button = new QPushButton;
    button->setObjectName(QString("sidebar.dest.%1").arg(position));
    button->setCheckable(true);
    button->setChecked(selected);
    press_on_return(button);
    button->setCursor(Qt::PointingHandCursor);
    const int side = collapsed ? theme->padding_sm() : theme->padding_md();
    // The pressed rule stands after the hover rule because a pressed button is normally hovered as
    // well, and among equally specific style sheet rules the later one wins.
    button->setStyleSheet(QString::fromStdString(
        "QPushButton { border: none; border-radius: " + std::to_string(theme->radius()) +
        "px; background-color: " +
        (selected ? overlay(0.08, theme->primary()).css() : std::string("transparent")) +
        "; }\nQPushButton:hover { background-color: " +
        overlay(selected ? 0.12 : 0.05, theme->primary()).css() +
        "; }\nQPushButton:pressed { background-color: " + overlay(0.16, theme->primary()).css() +
        "; }"));
    // The icon and label are drawn by children, so the gap and weights follow the design.
    auto* inner = new QHBoxLayout(button);
    inner->setContentsMargins(side, 12, side, 12);
    inner->setSpacing(collapsed ? 0 : 12);
    IconWidget* glyph = Icon(icon, {.color = colour, .size = 24});
    glyph->setObjectName("sidebar.dest_icon");
    // Lets hover and clicks on the glyph reach the button underneath; the label gets the same
    // treatment.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (collapsed) {
        inner->addStretch(1);
        inner->addWidget(glyph);
        inner->addStretch(1);
        button->setToolTip(QString::fromStdString(label_of(destination)));
    } else {
        inner->addWidget(glyph);
        QLabel* label =
            Text(label_of(destination), {.size = theme->text_size_sm(),
                                         .color = colour,
                                         .weight = selected ? theme->font_weight_semibold() : 400,
                                         .no_wrap = true});
        label->setObjectName("sidebar.dest_label");
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(label, 1);
    }
    // QPushButton works out its size hint from its own text and icon, both empty here, and not
    // from the child layout. The height is therefore set by hand: 24 for the glyph plus 12 above
    // and below, 48 in all.
    button->setMinimumHeight(24 + 2 * 12);
    // The index is stored before on_click runs, so a callback that rebuilds the sidebar already
    // gets the new selection. The position is checked again at click time because set_destinations
    // may have put a shorter list in place since the button was built. The handler captures this,
    // so the Sidebar must outlive its buttons.
    auto handler = wrap_click_handler([this, position] {
        _selected_index = static_cast<int>(position);
        if (position < _destinations.size() && _destinations[position].on_click) {
            _destinations[position].on_click();
        }
    });
    QObject::connect(button, &QPushButton::clicked, button, [button, handler] { handler(button); });

    auto* outer = new QWidget;
    auto* margins = new QVBoxLayout(outer);
    margins->setContentsMargins(12, 4, 12, 4);
    margins->setSpacing(0);
    margins->addWidget(button);
    return outer;
}

// Shows one of three things: the account's name, a translated "unknown" for an account without a
// name, or the "profile_empty" text when there is no account. The avatar falls back to the generic
// icon when nothing is cached or the cached file gives no picture.
QWidget* Sidebar::account_row(bool collapsed) {
    std::optional<SidebarAccount> account;
    if (_sources.account) account = _sources.account();
    auto theme = current_theme();
    QWidget* avatar = nullptr;
    std::string name;
    if (account) {
        name = account->name;
        if (name.empty()) {
            // A translator without the key answers the key itself: the English word then.
            name = _sources.trans ? _sources.trans("unknown") : std::string("unknown");
            if (name == "unknown") name = "Unknown";
        }
        std::optional<std::string> cached;
        if (_sources.cached_avatar) cached = _sources.cached_avatar(account->avatar_key);
        // The cached copy was read just before, so this build draws what was there already. The
        // callback is empty: a newly fetched avatar shows at a later build, not in this row.
        if (_sources.prefetch) _sources.prefetch(account->avatar_key, [] {});
        if (cached) {
            ImageWidget* image = Image({.mode = ImageMode::own_file,
                                        .src = *cached,
                                        .fit = ImageFit::cover,
                                        .border_radius = 4,
                                        .width = 24,
                                        .height = 24});
            if (!image->pixmap().isNull())
                avatar = image;
            else
                delete image;
        }
    } else {
        name = _sources.trans ? _sources.trans("profile_empty") : "profile_empty";
    }
    if (!avatar) avatar = Icon(icons::ACCOUNT_CIRCLE, {.color = theme->text_color(), .size = 24});
    avatar->setObjectName("sidebar.avatar");
    // Image and fallback icon get the same fixed size, so the name beside them starts at the same
    // place either way.
    avatar->setFixedSize(24, 24);

    // Captures a copy of the callback and not this, so the click does not reach back into the
    // Sidebar.
    ClickHandler open = [open_profiles = _sources.open_profiles] {
        if (open_profiles) open_profiles();
    };
    ContainerWidget* box = nullptr;
    if (collapsed) {
        box = Container(avatar, {.padding = Insets::all(theme->padding_sm()),
                                 .border_radius = theme->radius(),
                                 .alignment = Qt::AlignCenter,
                                 .on_click = open,
                                 .tooltip = name});
    } else {
        // One line, cut with an ellipsis to what the expanded column leaves.
        const int room = EXPANDED_WIDTH - 2 * 12 - 2 * 12 - 24 - 12;
        // The room left for the name is 220 - 24 - 24 - 24 - 12 = 136: outer margins, block
        // padding, avatar and row spacing. A change to any of those paddings has to be repeated in
        // that sum. The cut is measured with the label's own font, so the label must exist first.
        QLabel* label = Text(
            name, {.size = theme->text_size_sm(), .color = theme->text_color(), .no_wrap = true});
        label->setObjectName("sidebar.account_name");
        label->setText(
            label->fontMetrics().elidedText(QString::fromStdString(name), Qt::ElideRight, room));
        label->setToolTip(QString::fromStdString(name));
        box = Container(
            Row({avatar, label}, {.spacing = 12}),
            {.padding = Insets::all(12), .border_radius = theme->radius(), .on_click = open});
    }
    box->setObjectName("sidebar.account");
    box->setCursor(Qt::PointingHandCursor);
    auto* outer = new QWidget;
    auto* margins = new QVBoxLayout(outer);
    margins->setContentsMargins(12, 8, 12, 8);
    margins->setSpacing(0);
    if (collapsed) {
        // The alignment keeps the box at its own width in the middle; without it the layout would
        // stretch it across the column.
        margins->addWidget(box, 0, Qt::AlignHCenter);
    } else {
        margins->addWidget(box);
    }
    return outer;
}

void Sidebar::set_destinations(std::vector<Destination> destinations) {
    _destinations = std::move(destinations);
}

// Without a config the sidebar is collapsed. With one, only the exact value "yes" collapses it, so
// "no" and any other stored text expand it.
bool Sidebar::is_collapsed() const {
    if (!_sources.config) return true;
    return _sources.config->get_string(std::string(settings::COMPACT_SIDEBAR), "yes") == "yes";
}

int Sidebar::current_width() const { return is_collapsed() ? COLLAPSED_WIDTH : EXPANDED_WIDTH; }

// The returned frame has no parent yet; the caller places it and thereby takes ownership.
QWidget* Sidebar::view() {
    const bool collapsed = is_collapsed();
    auto theme = current_theme();

    auto* root = new QFrame;
    root->setObjectName("sidebar");
    root->setFixedWidth(current_width());
    // A plain widget does not fill itself from the palette by default, so the Window colour set
    // below would not show without this.
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    QColor background = to_qcolor(theme->bg_header_footer());
    background.setAlphaF(theme->alpha_header_footer());
    palette.setColor(QPalette::Window, background);
    root->setPalette(palette);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(brand(collapsed));
    bool any_shown = false;
    for (const auto& destination : _destinations) any_shown |= destination.section != "bottom";
    // The gap under the brand block is added only when at least one destination follows it.
    if (any_shown) {
        column->addSpacing(8);
        for (std::size_t position = 0; position < _destinations.size(); ++position) {
            // Entries of the "bottom" section get no button in this column but still count as
            // positions. With the sections main, bottom, main the two buttons carry 0 and 2, so
            // the selected index always refers to the full list.
            if (_destinations[position].section == "bottom") continue;
            column->addWidget(destination_button(position, collapsed));
        }
    }
    column->addStretch(1);
    column->addWidget(account_row(collapsed));

    // The collapse control of the "compact_sidebar" setting.
    const QColor text = to_qcolor(theme->text_color());
    auto* toggle = new QPushButton;
    toggle->setObjectName("sidebar.toggle");
    toggle->setFlat(true);
    press_on_return(toggle);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setIcon(make_icon(collapsed ? icons::CHEVRON_RIGHT : icons::ARROW_BACK, 24, text));
    // The click asks for the opposite of the state this column was built in. The column has to be
    // rebuilt after the change, or a second click would ask for the same state again.
    auto handler = wrap_click_handler([this, collapsed] {
        if (_sources.set_collapsed) _sources.set_collapsed(!collapsed);
    });
    QObject::connect(toggle, &QPushButton::clicked, toggle, [toggle, handler] { handler(toggle); });
    // It lies on the window's edges: its ring is drawn inside, whole.
    toggle->setProperty("zv_focus_insets", QRect(4, 2, 4, 4));
    column->addWidget(toggle);
    return root;
}

}  // namespace zv::ui
