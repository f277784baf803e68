/*
 * Shows the recorder's commands as a live list with counters and raw bytes. A 100 ms timer drives
 * Poll, which takes records from the recorder, adds a row for each and keeps the record itself in
 * FRecords at the same index. The byte view and the saved file are made from those records, not
 * from the row texts, so rows and records must be added and removed together. Showing the window
 * turns on the recorder's watching and the timer, hiding turns both off.
 */
#include "app/desktop/MonitorForm.h"

#include "monitor/CommandRow.h"
#include "protocol/CommandTable.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Three decimals keep the full microsecond: 1234 gives "1.234" and 500 gives "0.500". The divisor
// is a double, so nothing is cut off.
QString Milliseconds(std::uint32_t us) {
    return QString::number(us / 1000.0, 'f', 3);
}

} // namespace

// The recorder is held by reference and must outlive the window, whose destructor still calls it.
// The Qt::Window flag makes this a window of its own even when it has a parent.
TMonitorForm::TMonitorForm(monitor::TLineRecorder& recorder, QWidget* parent)
    : QWidget(parent, Qt::Window), FRecorder(recorder) {
    setWindowTitle(tr("通信モニタ"));
    setObjectName("MonitorForm");
    resize(900, 560);

    Counters = new QWidget(this);
    auto* grid = new QGridLayout(Counters);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    // ShowCounters fills these labels by index from its own array of texts, so the count and the
    // order must match there. The last label is the one hidden at zero.
    constexpr int counterCount = 10; // the nine counters and the rows not shown
    constexpr int columns = 5;
    for (int i = 0; i < counterCount; ++i) {
        auto* label = new QLabel(Counters);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Fills row by row: label 7 goes to row 1, column 2.
        grid->addWidget(label, i / columns, i % columns);
        CounterLabels.push_back(label);
    }
    TimesLabel = new QLabel(this);
    LineLabel = new QLabel(this);
    DrivesLabel = new QLabel(this);
    LiveLabel = new QLabel(this);
    for (QLabel* label : {TimesLabel, LineLabel, DrivesLabel, LiveLabel}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
    }

    Rows = new QTreeWidget(this);
    Rows->setRootIsDecorated(false);
    Rows->setUniformRowHeights(true);
    Rows->setAlternatingRowColors(true);
    Rows->setHeaderLabels({tr("時刻"), tr("対象"), tr("コマンド"), tr("引数"), tr("結果"),
                           tr("受信"), tr("送信"), tr("時間 ms")});
    Rows->header()->setStretchLastSection(false);
    Rows->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The arguments column takes the width the other columns leave, which is why stretching of the
    // last section is turned off above.
    Rows->header()->setSectionResizeMode(3, QHeaderView::Stretch);

    Bytes = new QPlainTextEdit(this);
    Bytes->setReadOnly(true);
    Bytes->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Bytes->setPlaceholderText(tr("行を選ぶと、その送受信のバイトが表示されます"));

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(Rows);
    split->addWidget(Bytes);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    SaveButton = new QPushButton(tr("保存..."), this);
    ClearButton = new QPushButton(tr("消去"), this);
    CloseButton = new QPushButton(tr("閉じる"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SaveButton);
    buttons->addWidget(ClearButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Counters);
    layout->addWidget(TimesLabel);
    layout->addWidget(LineLabel);
    layout->addWidget(DrivesLabel);
    layout->addWidget(split, 1);
    layout->addWidget(LiveLabel);
    layout->addLayout(buttons);

    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { Clear(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { close(); });
    connect(Rows, &QTreeWidget::currentItemChanged, this, [this] { ShowBytes(); });
    // The list follows the newest row as a log view does: while the user has not scrolled
    // away from the end. Whatever moves the end (new rows, a wider row bringing the
    // horizontal bar, the labels above growing) keeps a following list at the end.
    QScrollBar* bar = Rows->verticalScrollBar();
    // A move made by the list itself must not count as the user's scrolling, so FFollowing changes
    // only while FKeepingEnd is false.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!FKeepingEnd)
            FFollowing = value == bar->maximum();
    });
    // At 40 of 40, new rows raise the maximum to 55 and a following list moves to 55. Had the user
    // scrolled back to 30, FFollowing would be false and the view would stay at 30.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!FFollowing)
            return;
        FKeepingEnd = true;
        bar->setValue(maximum);
        FKeepingEnd = false;
    });

    FTimer = new QTimer(this);
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, [this] { Poll(); });
    // Fills the labels before the first tick; with no info functions set yet, the line and drive
    // labels start hidden.
    ShowCounters();
}

// Needed besides hideEvent: once QWidget's own destructor runs, this class's override is no longer
// called, and the recorder would go on being watched.
TMonitorForm::~TMonitorForm() {
    FRecorder.SetWatching(false);
}

// Watching starts before the first Poll, and that Poll fills the window at once instead of a tick
// later.
void TMonitorForm::showEvent(QShowEvent* event) {
    FRecorder.SetWatching(true);
    FTimer->start();
    Poll();
    QWidget::showEvent(event);
}

// Rows and records stay, so the next show continues the same list.
void TMonitorForm::hideEvent(QHideEvent* event) {
    FTimer->stop();
    FRecorder.SetWatching(false);
    QWidget::hideEvent(event);
}

// Rows are collected first and added to the tree in one call. The counters are refreshed even when
// no record came, since the transfer in progress and the info texts change without one.
void TMonitorForm::Poll() {
    monitor::TCommandRecord record;
    QList<QTreeWidgetItem*> items;
    // A bounded batch per tick keeps the window answering after a burst.
    for (int taken = 0; taken < MaxRows && FRecorder.Take(record); ++taken) {
        const monitor::TCommandRow row = monitor::DecodeCommand(record);
        auto* item = new QTreeWidgetItem(
            QStringList{Q(row.Time), Q(row.Target), Q(row.Name), Q(row.Arguments), Q(row.Result),
                        QString::number(row.BytesIn), QString::number(row.BytesOut),
                        Milliseconds(row.DurationUs)});
        for (int column : {5, 6, 7})
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        // Only the result cell turns red, for a command that did not end well or one with an
        // unknown path.
        if (record.Outcome != monitor::TOutcome::Ok || record.UnknownPath)
            item->setForeground(4, QBrush(Qt::red));
        items.append(item);
        FRecords.push_back(record);
        FTimes.Add(record);
    }
    if (!items.isEmpty()) {
        Rows->addTopLevelItems(items);
        // The oldest rows go first, each with its record, so index i still means the same command
        // in both. With 1990 rows and 30 new ones, 20 are dropped. The tree gives up ownership of
        // a taken item, hence the delete.
        while (Rows->topLevelItemCount() > MaxRows) {
            delete Rows->takeTopLevelItem(0);
            FRecords.pop_front();
        }
    }
    ShowCounters();
}

void TMonitorForm::ShowCounters() {
    const monitor::TLineCounters c = FRecorder.Counters();
    const QString texts[] = {
        tr("コマンド %1").arg(c.Commands),           tr("受信 %1 バイト").arg(c.BytesIn),
        tr("送信 %1 バイト").arg(c.BytesOut),        tr("ブロック %1").arg(c.Blocks),
        tr("チェックサム再送 %1").arg(c.Retries),    tr("タイムアウト %1").arg(c.TimeOuts),
        tr("不明フレーム %1").arg(c.UnknownFrames),  tr("エラー %1").arg(c.Errors),
        tr("デバイスの喪失 %1").arg(c.DeviceLosses), tr("表示できなかった行 %1").arg(c.Dropped)};
    for (std::size_t i = 0; i < CounterLabels.size(); ++i)
        CounterLabels[i]->setText(texts[i]);
    // Hidden while nothing was dropped, which also keeps it out of CountersText.
    CounterLabels.back()->setVisible(c.Dropped > 0);
    const auto turnaround = FTimes.TurnaroundUs();
    const auto roundTrip = FTimes.RoundTripUs();
    // A median that has no value yet is shown as "-".
    TimesLabel->setText(tr("直近 100 ブロックの中央値: ホストの応答 %1 ms　回線の往復 %2 ms")
                            .arg(turnaround ? Milliseconds(*turnaround) : QString("-"))
                            .arg(roundTrip ? Milliseconds(*roundTrip) : QString("-")));
    // The function may be unset or return an empty text; either way the label is hidden and takes
    // no space in the layout.
    LineLabel->setText(FLineInfo ? Q(FLineInfo()) : QString());
    LineLabel->setVisible(!LineLabel->text().isEmpty());
    const monitor::TLineRecorder::TLive live = FRecorder.Live();
    if (live.Running) {
        const char* name = protocol::CommandName(live.Code);
        // The handle with its file, as the rows of its Create or Open name it.
        QString target = QString("#%1").arg(live.Selector);
        // The drive number becomes a letter, 0 being A: handle 3 with a file on drive 1 reads "#3
        // B:" and the name. Without a known file only the handle is shown.
        if (const auto file = FOpenFiles != nullptr ? FOpenFiles->FileIn(live.Selector)
                                                    : std::optional<monitor::TOpenFileUse>())
            target += QString(" %1:%2").arg(QChar('A' + file->Drive)).arg(Q(file->Name));
        LiveLabel->setText(tr("実行中: %1 %2　ブロック %3　受信 %4 バイト　送信 %5 バイト")
                               .arg(target)
                               .arg(name != nullptr ? name : "?")
                               .arg(live.Blocks)
                               .arg(live.BytesIn)
                               .arg(live.BytesOut));
    } else {
        LiveLabel->setText(tr("待機中"));
    }
    DrivesLabel->setText(FDriveInfo ? Q(FDriveInfo()) : QString());
    DrivesLabel->setVisible(!DrivesLabel->text().isEmpty());
}

// Asks isHidden, not isVisible: a label that was not hidden itself still counts while the whole
// window is off the screen.
QString TMonitorForm::CountersText() const {
    QStringList shown;
    for (const QLabel* label : CounterLabels)
        if (!label->isHidden())
            shown << label->text();
    return shown.join(QString::fromUtf8("　"));
}

// The row's index finds its record in FRecords. With no current row the index is -1 and the view
// is emptied.
void TMonitorForm::ShowBytes() {
    const int index = Rows->indexOfTopLevelItem(Rows->currentItem());
    if (index < 0 || index >= static_cast<int>(FRecords.size())) {
        Bytes->clear();
        return;
    }
    Bytes->setPlainText(Q(monitor::RecordText(FRecords[static_cast<std::size_t>(index)])));
}

// Empties the list only. The recorder's counters and the block times behind the medians carry on.
void TMonitorForm::Clear() {
    Rows->clear();
    FRecords.clear();
    Bytes->clear();
}

// Saves the records still kept, at most MaxRows, over whatever the file held. It stops at the
// first error, so a failed save can leave a partial file.
bool TMonitorForm::SaveTo(const QString& fileName, QString* error) const {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error != nullptr)
            *error = file.errorString();
        return false;
    }
    for (const monitor::TCommandRecord& record : FRecords) {
        const std::string text = monitor::RecordText(record);
        if (file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size())) {
            if (error != nullptr)
                *error = file.errorString();
            return false;
        }
    }
    // QFile buffers its writes, so an error such as a full disk may first appear here.
    if (!file.flush()) {
        if (error != nullptr)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TMonitorForm::SaveClick() {
    const QString fileName =
        QFileDialog::getSaveFileName(this, tr("通信の記録を保存"), "qevw-trace.txt",
                                     tr("テキスト (*.txt);;すべてのファイル (*)"));
    // An empty name means the dialog was cancelled.
    if (fileName.isEmpty())
        return;
    QString error;
    if (SaveTo(fileName, &error))
        return;
    const QString message = tr("%1 に書き込めません: %2").arg(fileName, error);
    std::fprintf(stderr, "%s\n", message.toUtf8().constData()); // every error box is also here
    QMessageBox::warning(this, windowTitle(), message);
}
