/*
 * Builds, without showing it, the message box for a store that cannot be read, and names its parts
 * so that they can be found by object name.
 */
#include "launcher/app_startup_box.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include "launcher/core/util/util.h"
#include "launcher/product.h"
#include "launcher/settings_keys.h"
#include "launcher/state.h"
#include "launcher/storage/settings.h"
#include "launcher/storage/unreadable_store.h"

namespace zv::ui {

std::unique_ptr<QMessageBox> unreadable_store_box(const UnreadableStoreError& error) {
    Translate trans;
    try {
        trans = settings::translate_with(shared_config(util().paths().app_state_dir));
    } catch (const std::exception&) {
        // The settings may be as unreadable as the store being reported; falling back to the
        // default language keeps a second failure from hiding the first.
        trans = [](std::string_view key, const Placeholders& values) {
            return Translator::instance(std::string(settings::DEFAULT_LANG))->get(key, values);
        };
    }
    const std::string text = unreadable_store_startup_text(trans, error);
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Critical,
        QString::fromUtf8(APP_NAME.data(), static_cast<qsizetype>(APP_NAME.size())),
        QString::fromStdString(text), QMessageBox::Ok);
    box->setObjectName("startup_error_box");
    box->setTextFormat(Qt::PlainText);
    // The label is reached by Qt's internal name for it; if that finds nothing, the box only goes
    // without the new name.
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
        label->setObjectName("startup_error_text");
    }
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->setObjectName("startup_error_ok");
        ok->setText(QString::fromStdString(trans("startup_error_ok", {})));
    }
    return box;
}

}  // namespace zv::ui
