// Tests of the real main window: each runs in a fresh start-up directory of its own, with a
// pseudo-terminal ready for COM1 and no drive set from an earlier test.
#pragma once

#include "app/desktop/QtEventLoop.h"
#include "drives/DriveContext.h"
#include "tests/support/PtyPair.h"
#include "vcl/Forms.h"

#include <QObject>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

class TStartupDirTest : public QObject {
protected:
    // From init(): into a new directory, with the messages of what the central handler
    // catches gathered in FErrors. A failure here fails the test case.
    void EnterStartupDir() {
        FErrors.clear();
        EnterStartupDir(
            [this](vcl::TObject*, const std::exception& e) { FErrors.emplace_back(e.what()); });
    }
    // The same, with what the central handler catches going to onException.
    void EnterStartupDir(vcl::TApplication::TExceptionEvent onException) {
        FDir = new QTemporaryDir;
        FStartup = Canonical(FDir->path().toStdString());
        FIni = FStartup + "/QevW.Ini";
        QVERIFY(::chdir(FStartup.c_str()) == 0); // the start-up directory is where it starts
        vcl::Application->SetOnException(std::move(onException));
        FPty = new TPtyPair;
        QVERIFY(FPty->Ok());
    }
    // From cleanup().
    void LeaveStartupDir() {
        vcl::Application->SetOnException(nullptr);
        QVERIFY(::chdir("/") == 0);
        delete FPty;
        delete FDir;
    }

    QTemporaryDir* FDir = nullptr;
    std::string FStartup;
    std::string FIni;
    TPtyPair* FPty = nullptr;
    std::vector<std::string> FErrors;
    TQtEventLoop FLoop; // the service's, made after the application object as the test is

private:
    static std::string Canonical(const std::string& path) {
        char buf[PATH_MAX];
        return ::realpath(path.c_str(), buf) != nullptr ? buf : "";
    }
};
