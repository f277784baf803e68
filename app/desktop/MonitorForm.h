// The line monitor "通信モニタ": one row per command as the recorder saw it, the counters
// above, and the exact bytes of the chosen row. Not modal; it takes the recorder's records
// on its own timer while it is shown, and while it is hidden the line does not feed it.
#pragma once

#include "monitor/BlockTimes.h"
#include "monitor/CommandRecord.h"
#include "monitor/LineRecorder.h"
#include "monitor/OpenFileActivity.h"

#include <QCoreApplication>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

class TMonitorForm : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TMonitorForm)

public:
    // Rows kept in the window; older ones leave it (the trace file keeps everything).
    static constexpr int MaxRows = 2000;

    explicit TMonitorForm(monitor::TLineRecorder& recorder, QWidget* parent = nullptr);
    ~TMonitorForm() override;

    // The device, its speed and latency mode, and the drives' names: asked on every tick.
    void SetLineInfo(std::function<std::string()> info) { FLineInfo = std::move(info); }
    void SetDriveInfo(std::function<std::string()> info) { FDriveInfo = std::move(info); }
    // The pocket computer's open files, for the name of the file a transfer moves.
    void SetOpenFiles(const monitor::TOpenFileActivity* files) { FOpenFiles = files; }

    // Takes what the recorder has now (the timer does this every 100 ms).
    void Poll();
    // The rows and their bytes as text; false when the file cannot be written.
    bool SaveTo(const QString& fileName, QString* error = nullptr) const;
    void Clear();

    QTreeWidget* Rows = nullptr;
    QPlainTextEdit* Bytes = nullptr;
    // One label per counter, in a grid: a counter's name never breaks across lines.
    QWidget* Counters = nullptr;
    std::vector<QLabel*> CounterLabels;
    QString CountersText() const; // the shown counters, in order
    QLabel* TimesLabel = nullptr;
    QLabel* LineLabel = nullptr;
    QLabel* DrivesLabel = nullptr;
    QLabel* LiveLabel = nullptr; // the block transfer in progress
    QPushButton* SaveButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* CloseButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SaveClick();
    void ShowBytes();
    void ShowCounters();

    monitor::TLineRecorder& FRecorder;
    QTimer* FTimer = nullptr;
    bool FFollowing = true;                       // the list stays at its newest row
    bool FKeepingEnd = false;                     // the list itself moves to the end
    std::deque<monitor::TCommandRecord> FRecords; // one per row, for its bytes
    monitor::TBlockTimes FTimes;
    std::function<std::string()> FLineInfo;
    std::function<std::string()> FDriveInfo;
    const monitor::TOpenFileActivity* FOpenFiles = nullptr;
};
