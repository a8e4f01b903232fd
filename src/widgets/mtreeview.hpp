// A list-style table whose rows carry stable identifiers "0", "1", ... in the
// order they were added; the identifiers start over after clear(), so a row's
// identifier is its index into the caller's own list of records.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <optional>
#include <vector>

namespace vx::widgets {

// One column: its name (the key of its value in a row record), caption,
// width in pixels, where the cells' content sits ("w", "e", "center", ...)
// and whether it takes a share of extra width.
struct Heading {
    QString name;
    std::optional<QString> text;
    int width = 50;
    QString anchor = QStringLiteral("center");
    bool stretch = true;
};

// A row record: a value under every column name (other keys are ignored).
using Row = QMap<QString, QString>;

// Ordering of cell texts as a person reads them: runs of digits compare as
// numbers, so "10.0.0.9" comes before "10.0.0.10" and "SW 1.9" before
// "SW 1.10"; other text compares without regard to case.
bool natural_less(const QString& left, const QString& right);

// Alignment for a compass point ("n", "ne", ..., "w", "nw") or "center".
Qt::Alignment anchor_alignment(const QString& anchor);

class MTreeview final : public QTreeWidget {
    Q_OBJECT
public:
    // A view showing only its headings, without a tree column. A click on a
    // heading sorts the rows by that column (natural_less), a second click
    // the other way round; rows come in the order added until then.
    explicit MTreeview(QWidget* master);

    void set_headings(const std::vector<Heading>& headings);
    void add_item(const Row& item);
    // Identifier of the first selected row; nothing when no row is selected
    // ("0" is a valid selection).
    std::optional<QString> get_selected_index() const;
    // Removes the selection, then every row; identifiers restart at "0" and
    // the next rows show in the order added. Does nothing at all on an
    // empty view.
    void clear();

    const QStringList& item_ids() const { return item_ids_; }

private:
    QStringList columns_;
    QStringList item_ids_;
};

}  // namespace vx::widgets
