#pragma once

#include <string>

namespace zv::ui {

// Qt's own texts (the file picker's buttons, columns and questions) in the launcher's language
// `lang_code` ("uk_UA"), when the system has Qt's translation for it; English is Qt's own. True
// when a translation of Qt is in force afterwards. GUI thread only.
bool use_qt_language(const std::string& lang_code);

}  // namespace zv::ui
