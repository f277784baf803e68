#include "app/service/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace {

bool Set(const char* value) {
    return value != nullptr && *value != '\0';
}

// "ja", "ja_JP.UTF-8", "ja_JP@..." are Japanese; "C", "C.UTF-8" and "POSIX" are the
// program's own texts too.
bool OwnTexts(const std::string& locale) {
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    return language == "ja" || language == "C" || language == "POSIX";
}

QStringList TranslationDirs() {
    const QString bin = QCoreApplication::applicationDirPath();
    return {bin + "/translations", QDir::cleanPath(bin + "/../share/qevw/translations"),
            QStringLiteral(QEVW_TRANSLATIONS_DIR)};
}

} // namespace

TLanguage ChooseLanguage(const std::string& setting, const char* lcAll, const char* lcMessages,
                         const char* lang) {
    const QString key = QString::fromStdString(setting).trimmed().toLower();
    if (key == "ja")
        return TLanguage::Japanese;
    if (key == "en")
        return TLanguage::English;
    const char* locale = Set(lcAll) ? lcAll : Set(lcMessages) ? lcMessages : lang;
    if (!Set(locale))
        return TLanguage::Japanese; // no locale at all is C
    return OwnTexts(locale) ? TLanguage::Japanese : TLanguage::English;
}

std::string TranslationSearchPath() {
    return TranslationDirs().join(':').toStdString();
}

bool InstallLanguage(QCoreApplication& app, TLanguage language, std::string& error, bool qtTexts) {
    if (language == TLanguage::Japanese) {
        if (!qtTexts)
            return true;
        // Qt's own buttons and dialogs in Japanese where Qt's translations are installed.
        auto* qt = new QTranslator(&app);
        if (qt->load(QLocale(QLocale::Japanese), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qt);
        else
            delete qt;
        return true;
    }
    auto* translator = new QTranslator(&app);
    for (const QString& dir : TranslationDirs()) {
        if (translator->load("qevw_en", dir)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    error = "qevw_en.qm not found in " + TranslationSearchPath() + ": the texts stay Japanese";
    return false;
}
