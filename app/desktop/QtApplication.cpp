#include "app/desktop/QtApplication.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <cstdio>

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

TQtApplication::TQtApplication() {
    vcl::Application->SetOnException([this](vcl::TObject*, const std::exception& e) {
        ShowError(FErrorText ? FErrorText(e) : std::string(e.what()));
    });
    vcl::Application->SetProcessMessagesHook([] {
        if (OnWindowThread())
            QCoreApplication::processEvents();
    });
}

TQtApplication::~TQtApplication() {
    for (auto& [message, box] : FOpenBoxes) {
        QObject::disconnect(box, nullptr, nullptr, nullptr);
        delete box;
    }
    vcl::Application->SetOnException(nullptr);
    vcl::Application->SetProcessMessagesHook(nullptr);
}

void TQtApplication::ShowError(const std::string& message) {
    if (OnWindowThread()) {
        ShowErrorOnWindowThread(message);
        return;
    }
    PostToWindowThread([this, message] { ShowErrorOnWindowThread(message); });
}

void TQtApplication::ShowErrorOnWindowThread(const std::string& message) {
    if (FOpenBoxes.count(message) != 0)
        return; // its box is still open
    std::fprintf(stderr, "%s\n", vcl::OneLine(message).c_str());
    std::fflush(stderr);
    if (FHeadless)
        return;
    auto* box =
        new QMessageBox(QMessageBox::Critical, QString::fromStdString(vcl::Application->Title()),
                        QString::fromStdString(message), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("ErrorBox");
    FOpenBoxes[message] = box;
    QObject::connect(box, &QDialog::finished, box, [this, message] { FOpenBoxes.erase(message); });
    box->show();
}
