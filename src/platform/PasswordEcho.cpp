#include "PasswordEcho.h"

#include <QLineEdit>

namespace platform {

void ShowAsAsterisks(QLineEdit& edit) {
  edit.setEchoMode(QLineEdit::Password);
  // The echo character is the style's to choose; a style sheet is the one public way to set it
  // for a single edit.
  edit.setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
}

}  // namespace platform
