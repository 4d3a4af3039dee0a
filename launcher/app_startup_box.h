#pragma once

#include <memory>

class QMessageBox;

namespace zv {
class UnreadableStoreError;
}

namespace zv::ui {

// The start-up error box for a build or account list that cannot be read: in the player's
// language (the settings of the launcher-data folder), naming the file, why and what to do.
std::unique_ptr<QMessageBox> unreadable_store_box(const UnreadableStoreError& error);

}  // namespace zv::ui
