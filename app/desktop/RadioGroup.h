// A group of radio buttons with the class library's item-index rule, so a form can hand it
// an index straight from a property and read the choice back as one number.
#pragma once

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns = 1,
                QWidget* parent = nullptr);

    int Count() const noexcept { return static_cast<int>(FButtons.size()); }
    QRadioButton* Button(int index) const;
    // -1 while nothing is selected.
    int ItemIndex() const;
    // Below 0 selects nothing; at or beyond Count selects the last item.
    void SetItemIndex(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArrangeButtons();

    std::vector<QRadioButton*> FButtons;
    int FColumns;
};
