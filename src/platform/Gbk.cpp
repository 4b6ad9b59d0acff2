#include "Gbk.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Opening a converter costs an ICU open, so converters are kept and lent to whichever thread
// converts (a connection thread lives for one request; a converter of its own would be opened
// once per request). Stateless, so a converter can be reused for any text.
template <class TConverter>
class TConverterPool {
 public:
  template <class TUse>
  auto Use(TUse use) {
    std::unique_ptr<TConverter> converter;
    {
      std::scoped_lock lock(Mutex_);
      if (!Free_.empty()) {
        converter = std::move(Free_.back());
        Free_.pop_back();
      }
    }
    if (!converter)
      converter = std::make_unique<TConverter>("GBK", QStringConverter::Flag::Stateless);
    auto result = use(*converter);
    std::scoped_lock lock(Mutex_);
    Free_.push_back(std::move(converter));
    return result;
  }

 private:
  std::mutex Mutex_;
  std::vector<std::unique_ptr<TConverter>> Free_;
};

// Code page 936 keeps ASCII as it is, so such text needs no converter.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  static TConverterPool<QStringEncoder> encoders;
  return encoders.Use([&](QStringEncoder& encoder) {
    const QByteArray bytes =
        encoder.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  });
}

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  static TConverterPool<QStringDecoder> decoders;
  return decoders.Use([&](QStringDecoder& decoder) {
    const QString text =
        decoder.decode(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
    return text.toStdString();
  });
}

}  // namespace platform
