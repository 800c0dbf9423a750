#pragma once

class QFileDialog;

namespace velmora {

// Qt's own file dialog writes the «Дата изменения» column in the system's locale, not in the
// program's: on an English system its dates read "1/4/27 11:58 PM" beside Russian texts. This
// shows them in the program's locale instead. A native dialog (Windows) is left as it is: it
// follows the system, as the operator's other programs do.
void ShowDatesInProgramLocale(QFileDialog& dialog);

}  // namespace velmora
