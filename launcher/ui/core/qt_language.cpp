/*
 * Switches the translation of Qt's own texts, reusing one translator owned by the application
 * object. The language and outcome of the last call stay in statics, so the function must stay on
 * one thread.
 */
#include "launcher/ui/core/qt_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "launcher/platform/logger.h"

namespace zv::ui {

bool use_qt_language(const std::string& lang_code) {
    static std::string current;
    static QTranslator* translator = nullptr;
    static bool loaded = false;
    if (!QCoreApplication::instance()) return false;
    // Asking for the same language again repeats the earlier answer, a failed load included,
    // without searching the folder again.
    if (translator && lang_code == current) return loaded;
    if (!translator) translator = new QTranslator(QCoreApplication::instance());
    // The old translation comes out first, so switching to English or to a language without a file
    // leaves none installed.
    if (loaded) QCoreApplication::removeTranslator(translator);
    current = lang_code;
    loaded = false;
    const QLocale locale(QString::fromStdString(lang_code));
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return false;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(locale, "qtbase", "_", folder)) {
        loaded = QCoreApplication::installTranslator(translator);
    } else {
        Logger::info("Qt has no translation of its own texts for " + lang_code + " in " +
                     folder.toStdString());
    }
    return loaded;
}

}  // namespace zv::ui
