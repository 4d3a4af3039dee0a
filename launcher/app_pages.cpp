/*
 * Builds a centred, bold title label as the entire view of a screen, coloured from the theme in
 * force when `view` is called.
 */
#include "launcher/app_pages.h"

#include <QLabel>

#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

QWidget* PlaceholderPage::view() {
    auto* title = new QLabel(QString::fromStdString(_title));
    title->setObjectName(QString::fromStdString("page_title." + _screen_name));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPixelSize(28);
    font.setBold(true);
    title->setFont(font);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, to_qcolor(current_theme()->text_color()));
    title->setPalette(palette);
    // The label has no parent yet, so whoever calls must adopt or delete it.
    return title;
}

}  // namespace zv::ui
