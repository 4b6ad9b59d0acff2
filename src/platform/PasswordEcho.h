#pragma once
// How a password edit hides what is typed. Main thread only.
class QLineEdit;

namespace platform {

// Hides the edit's text as the designs show it, one "*" per character, whatever the desktop's
// style would draw instead (Qt's own styles draw "●").
void ShowAsAsterisks(QLineEdit& edit);

}  // namespace platform
