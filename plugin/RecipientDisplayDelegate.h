#pragma once

#include <QStyledItemDelegate>

class QTableView;

// Draws a recipient string as the person's name with the address after it in a muted colour;
// the whole string is the row's tooltip. What the model holds is left as it is.
class RecipientDisplayDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The name and the address of a recipient string; the name is empty for a bare address.
    struct Parts {
        QString name;
        QString address;
    };
    static Parts partsOf(const QString& recipient);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Shows the table's entries through the delegate, the column as wide as the table at least.
void showRecipientsReadably(QTableView* table);
