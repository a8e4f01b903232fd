#include "widgets/padding.hpp"

#include <QGridLayout>
#include <QWidget>

namespace vx::widgets {

void add_padding(QWidget* element, int x, int y) {
    auto* grid = qobject_cast<QGridLayout*>(element->layout());
    if (!grid) return;
    // A grid has no per-cell padding; the same room around every child is
    // the gap between cells plus the same amount at the outer edges.
    grid->setHorizontalSpacing(2 * x);
    grid->setVerticalSpacing(2 * y);
    const QMargins margins = grid->contentsMargins();
    grid->setContentsMargins(margins + QMargins(x, y, x, y));
}

}  // namespace vx::widgets
