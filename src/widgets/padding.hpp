// Even spacing around a panel's controls.
#pragma once

class QWidget;

namespace vx::widgets {

// Gives every direct child of `element`'s grid `x` pixels of room on its left
// and right and `y` above and below: neighbours end up 2x (2y) apart and the
// outer ones x (y) inside the container's own margin. Called once, after the
// panel's controls stand on their grid.
void add_padding(QWidget* element, int x = 5, int y = 5);

}  // namespace vx::widgets
