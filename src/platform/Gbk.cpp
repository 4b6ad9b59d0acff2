#include "Gbk.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

// A converter costs an ICU open; each thread keeps one of each. Stateless, so reuse is safe.
std::string Utf8ToGbk(std::string_view utf8) {
  thread_local QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
  const QByteArray bytes =
      encoder.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string GbkToUtf8(std::string_view gbk) {
  thread_local QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
  return text.toStdString();
}

}  // namespace platform
