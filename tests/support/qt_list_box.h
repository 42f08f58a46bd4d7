#pragma once

#include <QPoint>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>

namespace qt_test {

// Where the check box of a list row is, as the list's style draws it.
inline QPoint CheckBoxOf(QTableWidget& list, int row) {
  QStyleOptionViewItem option;
  option.initFrom(list.viewport());
  option.rect = list.visualItemRect(list.item(row, 0));
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  option.text = list.item(row, 0)->text();
  return list.style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list.viewport())
      .center();
}

}  // namespace qt_test
