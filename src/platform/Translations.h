#pragma once
// The toolkit's own texts (standard buttons such as "确定" and "取消", edit menus, file dialogs) in
// Chinese, whatever the system's locale says. Call once on the main thread, right after the
// application object exists.
#include <QCoreApplication>
#include <filesystem>

namespace platform {

// Loads Qt's zh_CN catalogue from `<programFolder>/translations`, or else from the system's Qt
// translations folder, and installs it into the application. False when neither has it (the
// toolkit's texts then stay in English).
bool InstallToolkitTranslations(QCoreApplication& application,
                                const std::filesystem::path& programFolder);

}  // namespace platform
