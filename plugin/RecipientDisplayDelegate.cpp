/*
 * Splits a recipient string into name and address and paints the two side by side in one table
 * cell. Painting and measuring both take the text from initStyleOption() and cut it with
 * partsOf(), so the width asked for matches what is drawn. The style draws the cell without text
 * first, and the parts go on top.
 */
#include "RecipientDisplayDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>

namespace {

constexpr int kGap = 8; // between the name and the address, in pixels

QColor mutedColour(const QPalette& palette, bool selected) {
    if (selected)
        return palette.color(QPalette::HighlightedText);
    return palette.color(QPalette::Disabled, QPalette::Text);
}

} // namespace

RecipientDisplayDelegate::Parts RecipientDisplayDelegate::partsOf(const QString& recipient) {
    const QString text = recipient.trimmed();
    // The last '<' opens the address, so one inside a quoted name stays in the name.
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    if (open < 0 || !text.endsWith(QLatin1Char('>')))
        return {QString(), text};
    QString name = text.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2).trimmed();
    // For "Ann <a@b>" open is 4 and the size 9, so 9 - 4 - 2 = 3 characters from 5 on: "a@b".
    return {name, text.mid(open + 1, text.size() - open - 2).trimmed()};
}

void RecipientDisplayDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const Parts parts = partsOf(item.text);
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget); // background only

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    painter->save();
    painter->setFont(item.font);
    if (!parts.name.isEmpty()) {
        painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QString name = item.fontMetrics.elidedText(parts.name, Qt::ElideRight, area.width());
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, name);
        // Moves on by the name as elided; a name that fills the cell leaves no width, and the
        // address is skipped.
        area.setLeft(area.left() + item.fontMetrics.horizontalAdvance(name) + kGap);
    }
    if (area.width() > 0) {
        painter->setPen(mutedColour(item.palette, selected));
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                          item.fontMetrics.elidedText(parts.address, Qt::ElideRight, area.width()));
    }
    painter->restore();
}

QSize RecipientDisplayDelegate::sizeHint(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const Parts parts = partsOf(item.text);
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int width = item.fontMetrics.horizontalAdvance(parts.name) +
                      (parts.name.isEmpty() ? 0 : kGap) +
                      item.fontMetrics.horizontalAdvance(parts.address);
    // Takes the full string's width out of the base hint and puts the parts' width in: 120 with
    // 100 of text keeps 20 for the rest, and parts of 90 make 110.
    size.setWidth(std::max(size.width() - item.fontMetrics.horizontalAdvance(item.text), 0) +
                  width);
    return size;
}

void showRecipientsReadably(QTableView* table) {
    // The table is the delegate's parent and so deletes it; setItemDelegate() takes no ownership.
    table->setItemDelegate(new RecipientDisplayDelegate(table));
    table->horizontalHeader()->setStretchLastSection(true);
}
