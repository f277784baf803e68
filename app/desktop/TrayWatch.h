// Tells when a tray host comes or goes, so an icon refused at start is added once a host
// appears, and a window hidden into a tray that went away can be brought back.
#pragma once

#include <QObject>

#include <functional>

class QTimer;

class TTrayWatch : public QObject {
    Q_OBJECT
public:
    // changed(available) runs on the window thread after each change.
    TTrayWatch(std::function<void(bool available)> changed, QObject* parent);
    bool Available() const { return FAvailable; }
public slots:
    // Looks now; also what a change the platform tells of runs.
    void Check();

private:
    std::function<void(bool)> FChanged;
    bool FAvailable;
};
