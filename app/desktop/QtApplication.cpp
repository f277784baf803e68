/*
 * Connects the class library's application object to Qt and shows errors in boxes that do not
 * block. The constructor installs one hook for exceptions and one for message processing; the
 * destructor removes both. An exception becomes a text, which ShowError carries to the window
 * thread. There it goes to standard error, then to the notice route or a box. Boxes enter and
 * leave FOpenBoxes on that thread, so the map has no lock.
 */
#include "app/desktop/QtApplication.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <regex>

std::pair<std::string, std::string> SplitDetails(const std::string& message) {
    const std::size_t last = message.rfind('\n');
    if (last == std::string::npos)
        return {message, {}};
    const std::string line = message.substr(last + 1);
    // The error texts end with the code for reports: "... ErrorCode = -1 (EBUSY)", an error
    // number's name (ENOENT) or S_IFMT.
    static const std::regex code(R"(.*ErrorCode = .*|E[A-Z0-9]+|S_IFMT|-?[0-9]+)");
    // The whole last line must match: "Cannot open\nENOENT" splits into "Cannot open" and
    // "ENOENT", while "Cannot open\nENOENT again" stays in one piece.
    if (!std::regex_match(line, code))
        return {message, {}};
    return {message.substr(0, last), line};
}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // If the receiver raises, the assignment never happens and the event is reported as not
    // handled.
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
        // Disconnected first, so that no finished handler can erase from the map while this loop
        // walks it.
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
    // The repeat is dropped before the output below, so it does not reach standard error either.
    // Headless and routed messages make no entry and are written again each time.
    if (FOpenBoxes.count(message) != 0)
        return; // its box is still open
    std::fprintf(stderr, "%s\n", vcl::OneLine(message).c_str());
    std::fflush(stderr);
    if (FHeadless || (FNoticeRoute && FNoticeRoute(message)))
        return;
    const auto [sentence, details] = SplitDetails(message);
    auto* box =
        new QMessageBox(QMessageBox::Critical, QString::fromStdString(vcl::Application->Title()),
                        QString::fromStdString(sentence), QMessageBox::Ok);
    if (!details.empty())
        box->setDetailedText(QString::fromStdString(details));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("ErrorBox");
    FOpenBoxes[message] = box;
    QObject::connect(box, &QDialog::finished, box, [this, message] { FOpenBoxes.erase(message); });
    box->show();
}
