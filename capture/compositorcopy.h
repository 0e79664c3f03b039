#pragma once
// Helpers shared by the captures that get the screen from the compositor.

#include <QImage>
#include <QRect>
#include <QSize>

namespace CompositorCopy {

// Puts the part `source` of a compositor's picture (physical pixels) into
// the top-left `devicePixels` of `target`. Equal sizes copy rows; an
// integer ratio (output scale 2 seen through Xwayland's logical pixels)
// takes one pixel of each block, so a block of one colour stays exactly
// that colour; any other ratio is resampled smoothly.
void fit(QImage &target, QSize devicePixels, const QImage &picture, const QRect &source);

// Whether `picture` still shows `look` at `where` (device pixels of the
// board): most of the area's pixels equal the look's, within a small
// tolerance for the compositor's filtering.
bool stillShows(const QImage &picture, const QRect &where, const QImage &look);

} // namespace CompositorCopy
