/*
 * A flat, sortable table whose rows carry their insertion index as an identifier. set_headings
 * must come first: it stores the column names in columns_ and each column's anchor under
 * Qt::UserRole on the header item, and add_item reads both to fill and align each new row. Every
 * row is an Item, so QTreeWidget's sorting goes through natural_less on the clicked column.
 * get_selected_index reads back the identifier that add_item stamped under ID_ROLE, and clear
 * resets the identifiers and the sort indicator together.
 */
#include "widgets/mtreeview.hpp"

#include <QHeaderView>

namespace vx::widgets {

namespace {

// The identifier rides on the row's first cell.
constexpr int ID_ROLE = Qt::UserRole + 1;

// The text from `pos` up to where digits start or stop.
QStringView next_run(const QString& text, qsizetype& pos) {
    // The caller must have pos < text.size(), because text[pos] is read without a check. For "SW
    // 1.10" and pos 0 the run is "SW " and pos ends at 3; later calls give "1", "." and "10".
    const qsizetype start = pos;
    const bool digits = text[pos].isDigit();
    while (pos < text.size() && text[pos].isDigit() == digits) ++pos;
    // A view into `text`, so it is valid only while `text` lives, which lasts for the one
    // comparison that uses it.
    return QStringView(text).mid(start, pos - start);
}

// -1, 0 or 1 as the numbers written by two digit runs compare.
int compare_numbers(QStringView left, QStringView right) {
    while (left.size() > 1 && left.front() == QLatin1Char('0')) left = left.mid(1);
    while (right.size() > 1 && right.front() == QLatin1Char('0')) right = right.mid(1);
    // Leading zeros are stripped down to one digit, so "007" and "7" come out equal and "000"
    // becomes "0". A longer run is then the larger number: "9" against "10" gives -1. Runs of
    // equal length compare digit by digit, which matches their numeric order.
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

// A row that sorts its cells with natural_less.
class Item final : public QTreeWidgetItem {
public:
    bool operator<(const QTreeWidgetItem& other) const override {
        // An item that is not in a tree yet falls back to column 0.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return natural_less(text(column), other.text(column));
    }
};

}  // namespace

bool natural_less(const QString& left, const QString& right) {
    qsizetype l = 0;
    qsizetype r = 0;
    while (l < left.size() && r < right.size()) {
        // Runs compare as numbers only when both sides start with a digit. For "a1" against "1a",
        // the runs "a" and "1" compare as text instead.
        const bool numbers = left[l].isDigit() && right[r].isDigit();
        const QStringView a = next_run(left, l);
        const QStringView b = next_run(right, r);
        // Each step consumes one run from each side, so the loop always moves forward and ends
        // when either text is used up.
        const int order = numbers ? compare_numbers(a, b) : a.compare(b, Qt::CaseInsensitive);
        if (order != 0) return order < 0;
    }
    // All runs so far matched and only one side has text left, so the side that ran out sorts
    // first. "SW 1" comes before "SW 1.9".
    if ((l < left.size()) != (r < right.size())) return r < right.size();  // the shorter first
    // This is reached when both texts ended with every run equal, as with "a01" and "a1" or "Gate"
    // and "gate". The case-sensitive QString comparison breaks the tie so the sort still gets a
    // strict order.
    return left < right;  // equal as read: a fixed order all the same
}

Qt::Alignment anchor_alignment(const QString& anchor) {
    const QString a = anchor.toLower();
    // "center" must be matched whole before the letter tests, because it contains both 'e' and
    // 'n'.
    if (a == QLatin1String("center")) return Qt::AlignCenter;
    Qt::Alignment horizontal = Qt::AlignHCenter;
    Qt::Alignment vertical = Qt::AlignVCenter;
    // The letters are tested in turn, so 'e' overrides 'w' and 's' overrides 'n'. "ne" gives right
    // and top, while "" or an unknown word stays centred.
    if (a.contains(QLatin1Char('w'))) horizontal = Qt::AlignLeft;
    if (a.contains(QLatin1Char('e'))) horizontal = Qt::AlignRight;
    if (a.contains(QLatin1Char('n'))) vertical = Qt::AlignTop;
    if (a.contains(QLatin1Char('s'))) vertical = Qt::AlignBottom;
    return horizontal | vertical;
}

MTreeview::MTreeview(QWidget* master) : QTreeWidget(master) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(20);
    // No column sorts until a heading is clicked.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the indicator's section; since that section is -1, rows
    // keep the order they were added.
    setSortingEnabled(true);
}

void MTreeview::set_headings(const std::vector<Heading>& headings) {
    columns_.clear();
    for (const auto& heading : headings) columns_ << heading.name;
    setColumnCount(static_cast<int>(columns_.size()));
    QStringList captions;
    for (const auto& heading : headings) captions << heading.text.value_or(QString());
    setHeaderLabels(captions);

    for (int i = 0; i < static_cast<int>(headings.size()); ++i) {
        const Heading& heading = headings[static_cast<size_t>(i)];
        // A stretch column still starts at heading.width and then takes a share of any extra
        // width; an interactive one can be dragged by the user.
        header()->setSectionResizeMode(i, heading.stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
        header()->resizeSection(i, heading.width);
        // This anchor is read back by add_item for every cell of this column.
        headerItem()->setData(i, Qt::UserRole, heading.anchor);
    }
}

void MTreeview::add_item(const Row& item) {
    // The identifier is the count before this row is appended, so rows get "0", "1", ... with no
    // gaps until clear().
    const QString id = QString::number(item_ids_.size());
    auto* row = new Item;
    for (int i = 0; i < columns_.size(); ++i) {
        // QMap::value gives an empty text for a column name the record lacks.
        row->setText(i, item.value(columns_[i]));
        row->setTextAlignment(i, anchor_alignment(headerItem()->data(i, Qt::UserRole).toString()));
    }
    // The identifier uses ID_ROLE, not Qt::UserRole, so it stays separate from the anchor role
    // that the header item uses.
    row->setData(0, ID_ROLE, id);
    addTopLevelItem(row);
    item_ids_ << id;
}

std::optional<QString> MTreeview::get_selected_index() const {
    // selectedItems() follows selection order; the first selected row is
    // the first in view order.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = topLevelItem(i);
        if (row->isSelected()) return row->data(0, ID_ROLE).toString();
    }
    return std::nullopt;
}

void MTreeview::clear() {
    // On an empty view the sort indicator is also left as it was.
    if (item_ids_.isEmpty()) return;
    clearSelection();
    QTreeWidget::clear();
    item_ids_.clear();
    // Resetting the indicator to -1 makes rows added later stay in insertion order instead of
    // being sorted by the last clicked column.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
}

}  // namespace vx::widgets
