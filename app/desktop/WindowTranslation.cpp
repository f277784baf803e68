/*
 * Installs Qt's Japanese texts or the program's English ones, according to the language. A
 * translator that loads stays a child of the application and lives as long as it does.
 */
#include "app/desktop/WindowTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

QStringList TranslationDirs() {
    const QString bin = QCoreApplication::applicationDirPath();
    return {bin + "/translations", QDir::cleanPath(bin + "/../share/qevw/translations"),
            QStringLiteral(QEVW_TRANSLATIONS_DIR)};
}

} // namespace

std::string TranslationSearchPath() {
    // Joined with colons, as the error text below shows the places tried.
    return TranslationDirs().join(':').toStdString();
}

bool InstallWindowTranslation(QCoreApplication& app, TLanguage language, std::string& error) {
    if (language == TLanguage::Japanese) {
        // Qt's own buttons and dialogs in Japanese where Qt's translations are installed.
        auto* qt = new QTranslator(&app);
        if (qt->load(QLocale(QLocale::Japanese), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qt);
        else
            delete qt;
        // Qt's texts are an extra, so their absence is no failure.
        return true;
    }
    auto* translator = new QTranslator(&app);
    for (const QString& dir : TranslationDirs()) {
        // The first directory with a loadable file wins, so the build tree's translation hides an
        // installed one.
        if (translator->load("qevw_en", dir)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    error = "qevw_en.qm not found in " + TranslationSearchPath() + ": the texts stay Japanese";
    return false;
}
