// The directory chooser: the user picks the host directory for one drive, from the list or
// by typing a path.
#pragma once

#include "app/desktop/FileCtrl.h"
#include "vcl/Classes.h"

#include <QDialog>

#include <string>

class QCloseEvent;
class QHideEvent;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QShowEvent;

class TForm2 : public QDialog, public vcl::TObject {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // Moves the list to start (raising vcl::EInOutError, before the dialog shows, when it
    // cannot), shows the dialog modally and returns Accepted. True only after OK or Enter,
    // and only when a typed path, if any, could be entered; then ChosenDir is the directory.
    // drive: the pocket computer's drive the directory is for (0 for A:), named in the
    // title; -1 for none.
    bool ChooseDirectory(const std::string& start, int drive = -1);

    // Handlers, as the form binds them.
    void DirectoryListBox1Change();
    void DriveComboBox1Change();
    void BitBtn1Click();
    void BitBtn2Click();
    // Raises vcl::EInOutError for a typed path the list cannot move to.
    void FormHide();

    QLineEdit* Edit1;
    TDirectoryListBox* DirectoryListBox1;
    TDriveComboBox* DriveComboBox1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

    bool Accepted = false;
    std::string ChosenDir;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool FButtonClose = false; // the close under way is a button's, not the close box's
    bool FSized = false;
};
