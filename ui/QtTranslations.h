#pragma once

class QCoreApplication;

namespace velmora {

// Makes Qt's own dialogs and buttons (the file dialog, OK and Cancel, the context menus of edits)
// speak Russian, as the program's own texts do, whatever the system's locale: installs Qt's
// Russian translations, which Debian ships in qt6-translations-l10n. False when they are not
// installed; Qt's texts then stay English.
bool InstallQtTranslations(QCoreApplication& app);

}  // namespace velmora
