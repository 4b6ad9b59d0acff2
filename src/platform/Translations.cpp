/*
 * Looks for the catalogue in two folders in order and stops at the first one that loads.
 */
#include "Translations.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace platform {

bool InstallToolkitTranslations(QCoreApplication& application,
                                const std::filesystem::path& programFolder) {
  const QString folders[] = {
      QString::fromStdString((programFolder / "translations").string()),
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),
  };
  for (const QString& folder : folders) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) continue;
    // installTranslator takes no ownership, so the application becomes the parent before release()
    // lets go of the pointer; the translator then lives as long as the application.
    translator->setParent(&application);
    QCoreApplication::installTranslator(translator.release());
    return true;
  }
  return false;
}

}  // namespace platform
