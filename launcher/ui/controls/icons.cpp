#include "launcher/ui/controls/icons.h"

#include <map>
#include <mutex>

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

#include "base/text.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

namespace {

constexpr const char* ICON_FAMILY = "Material Icons";
constexpr const char* ICON_FONT_FILES[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

// The package's TrueType file is registered even though fontconfig lists the family: it also
// lists the package's WOFF2 copy, whose face is Brotli-decoded on load (some 20 ms before the
// first icon). A registered file takes the family's place in Qt's font database.
QString ensure_icon_family() {
    static std::once_flag once;
    static QString family = QString::fromLatin1(ICON_FAMILY);
    std::call_once(once, []() {
        for (const char* file : ICON_FONT_FILES) {
            int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            if (id >= 0) {
                auto families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty()) family = families.front();
                return;
            }
        }
        if (QFontDatabase::families().contains(family)) return;
        Logger::warning("Material icon font not found; icons are not drawn");
    });
    return family;
}

}  // namespace

std::string icon_ligature(std::string_view name) {
    std::string out = ascii_lower(name);
    for (std::string_view suffix : {"_outlined", "_rounded", "_sharp"}) {
        // A name that is only the suffix is kept whole.
        if (out.size() > suffix.size() && out.ends_with(suffix)) {
            out.resize(out.size() - suffix.size());
            break;
        }
    }
    // Names the toolkit has that the font spells differently.
    if (out == "copy") return "content_copy";
    return out;
}

void prepare_fonts() {
    // The system's list first: building it reads fontconfig's configuration and caches.
    QFontDatabase::families();
    ensure_icon_family();
}

QFont icon_font(int pixel_size) {
    QFont font(ensure_icon_family());
    font.setPixelSize(pixel_size > 0 ? pixel_size : 18);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

bool icon_exists(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, bool>* known = new std::map<std::string, bool>();
    std::string ligature = icon_ligature(name);
    std::lock_guard lock(mutex);
    if (auto found = known->find(ligature); found != known->end()) return found->second;
    QTextLayout layout(QString::fromStdString(ligature), icon_font(18));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const auto& run : layout.glyphRuns()) glyphs += run.glyphIndexes().size();
    bool exists = glyphs == 1;
    (*known)[ligature] = exists;
    return exists;
}

QPixmap icon_pixmap(std::string_view name, int size, const QColor& color,
                    double device_pixel_ratio) {
    QPixmap pixmap(QSize(size, size) * device_pixel_ratio);
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    pixmap.fill(Qt::transparent);
    if (!icon_exists(name)) return pixmap;  // letters in the icon font would be noise
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(icon_font(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter,
                     QString::fromStdString(icon_ligature(name)));
    return pixmap;
}

QIcon make_icon(std::string_view name, int size, const QColor& color,
                std::optional<QColor> disabled_color) {
    QIcon icon;
    for (double ratio : {1.0, 2.0}) {
        icon.addPixmap(icon_pixmap(name, size, color, ratio));
        // Without its own pixmap the style greys the normal one, which fades into a dark
        // background.
        if (disabled_color) {
            icon.addPixmap(icon_pixmap(name, size, *disabled_color, ratio), QIcon::Disabled);
        }
    }
    return icon;
}

}  // namespace zv::ui
