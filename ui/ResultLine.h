#pragma once

#include <QString>

class QLabel;

namespace velmora {

enum class ResultTone { Good, Bad, Plain };

// Paints a result line: its text, the same text as its tool-tip (the label is too narrow for a
// long reason), and a green or red background behind the form's own text colour (Plain: none,
// as before anything was done).
void ShowResultLine(QLabel& label, const QString& text, ResultTone tone);

// A result line with nothing to report yet: its text on the background of the form.
void ClearResultLine(QLabel& label, const QString& text);

}  // namespace velmora
