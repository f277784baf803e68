#include "app/desktop/RadioGroup.h"

#include <QFontMetrics>
#include <QRadioButton>
#include <QResizeEvent>

#include <algorithm>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), FColumns(std::max(columns, 1)) {
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        // The buttons of one group box are exclusive already; a button group is not needed.
        FButtons.push_back(button);
    }
    ArrangeButtons();
}

QRadioButton* TRadioGroup::Button(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return FButtons[static_cast<std::size_t>(index)];
}

int TRadioGroup::ItemIndex() const {
    for (int i = 0; i < Count(); ++i)
        if (FButtons[static_cast<std::size_t>(i)]->isChecked())
            return i;
    return -1;
}

void TRadioGroup::SetItemIndex(int index) {
    if (Count() == 0)
        return;
    if (index >= Count())
        index = Count() - 1;
    if (index < 0) {
        // An auto-exclusive button cannot be unchecked by itself while it is the checked one.
        for (QRadioButton* button : FButtons) {
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
        return;
    }
    FButtons[static_cast<std::size_t>(index)]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

// Items run down the columns, as the class library lays them out: the fixed places of a
// form's description leave no room for a layout's margins.
void TRadioGroup::ArrangeButtons() {
    if (FButtons.empty())
        return;
    const int perColumn = (Count() + FColumns - 1) / FColumns;
    const int top = fontMetrics().height();
    const int left = 8;
    const int columnWidth = std::max((width() - left - 2) / FColumns, 1);
    const int rowHeight = std::max((height() - top - 4) / perColumn, 1);
    for (int i = 0; i < Count(); ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        FButtons[static_cast<std::size_t>(i)]->setGeometry(
            left + column * columnWidth, top + row * rowHeight, columnWidth, rowHeight);
    }
}
